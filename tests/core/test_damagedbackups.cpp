// Backups damaged so that the check before the restore reads them as whole
// and the engine itself refuses them as it restores: a foreign key whose
// partner key the backup no longer names, and the rows of a table whose
// name the backup lost.  The restore window says each in Russian as a file
// that is no usable backup, never with the engine's English, and leaves no
// database.  Mode "loc" only: the embedded engine gets them, never the
// test server (see test.sh on damaged backups and the server).
#include "maintenance_support.h"
#include "programfolder_fixture.h"

#include "backupcheck.h"
#include "dbadmin.h"
#include "dialogs.h"
#include "fbdb.h"
#include "globals.h"
#include "restoreform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

using qztest::Mode;
using namespace maintest;

namespace {

constexpr char kRelationData = 8, kIndex = 5;

// The records of a whole backup: where each begins.
std::vector<qint64> recordStarts(const QByteArray &bytes)
{
    std::vector<qint64> starts;
    if (!CheckBackupBytes(bytes, &starts).whole())
        starts.clear();
    return starts;
}

// The backup with the partner key named in the record of the foreign key's
// own index changed in its last letter (a key no record describes): the
// engine cannot make the foreign key.  Empty when the backup has no such
// record.
QByteArray withPartnerKeyRenamed(QByteArray bytes, const QByteArray &foreignKey, const QByteArray &partner)
{
    const std::vector<qint64> starts = recordStarts(bytes);
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
        if (bytes[starts[k]] != kIndex)
            continue;
        const QByteArray record = bytes.mid(starts[k], starts[k + 1] - starts[k]);
        const QByteArray named = char(foreignKey.size()) + foreignKey;
        const QByteArray refers = char(partner.size()) + partner;
        if (!record.contains(named) || !record.contains(refers))
            continue;
        const qsizetype at = starts[k] + record.indexOf(refers) + refers.size() - 1;
        bytes[at] = bytes[at] == 'Q' ? 'W' : 'Q';
        return bytes;
    }
    return {};
}

// The backup with the code of the table name in the first record that
// starts a table's rows (its first attribute) set to 0x3C, an attribute
// that record does not have: the rows follow with no table named.  Empty
// when the backup has no such record.
QByteArray withRowsOfNoTable(QByteArray bytes)
{
    const std::vector<qint64> starts = recordStarts(bytes);
    for (const qint64 at : starts)
        if (bytes[at] == kRelationData && bytes[at + 1] == 1) {
            bytes[at + 1] = 0x3C;
            return bytes;
        }
    return {};
}

class DamagedBackupRestore : public ProgramFolder {
protected:
    void SetUp() override
    {
        prepare(Mode::Embedded);
        dbPath = schematest::copyTemplate("dmg");
        s.open(Mode::Embedded, dbPath, true);
        fillWorkingData(s);
        DatabaseAlias = QFileInfo(dbPath).completeBaseName();
        good = home + "/good.gbk";
        fb::backupDatabase(fb::ServiceLogin{}, dbPath, good);
        QFile f(good);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        bytes = f.readAll();
        ASSERT_TRUE(CheckBackupBytes(bytes).whole());
    }

    schematest::Session s;
    QString dbPath, good;
    QByteArray bytes;
};

}  // namespace

TEST_F(DamagedBackupRestore, EngineRefusalsAreSaidInRussianAlone)
{
    const QString partner =
        s.SelectString("select trim(rdb$foreign_key) from rdb$indices where rdb$index_name = 'FK_CLIENT_UDISTRICT'");
    ASSERT_FALSE(partner.isEmpty());
    const struct {
        const char *what;
        QByteArray bytes;
        const char *found;  // what the message says the engine found
    } cases[] = {
        {"a foreign key whose partner key is not there",
         withPartnerKeyRenamed(bytes, "FK_CLIENT_UDISTRICT", partner.toLatin1()),
         "связи между таблицами в копии нарушены"},
        {"rows of no table", withRowsOfNoTable(bytes), "в копии есть данные, не отнесённые ни к одной таблице"},
    };
    TRestoreDBForm r(s);
    r.show();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.bytes.isEmpty());
        // The check lets it through: the engine itself refuses it.
        ASSERT_TRUE(CheckBackupBytes(c.bytes).whole());
        const QString file = home + "/damaged.gbk";
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(f.write(c.bytes), c.bytes.size());
        }
        responder.clear();
        r.Edit_BackUpFileName->clear();
        QTest::keyClicks(r.Edit_BackUpFileName, file);
        QTest::mouseClick(r.Button1, Qt::LeftButton);
        EXPECT_FALSE(r.Succeeded);
        ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
        const dlg::Shown &box = responder.shown[0];
        EXPECT_EQ(box.kind, dlg::Kind::Error);
        EXPECT_TRUE(box.text.startsWith("Файл " + file + " не является пригодной резервной копией базы данных"))
            << box.text.toStdString();
        EXPECT_TRUE(box.text.contains(" Ядро базы данных нашло в ней повреждение: " + QString::fromUtf8(c.found)))
            << box.text.toStdString();
        // The engine's English is not the message: the file's path is the
        // only Latin in it.  Its lines are in the window's log.
        EXPECT_FALSE(QString(box.text).remove(file).contains(QRegularExpression("[A-Za-z]"))) << box.text.toStdString();
        EXPECT_TRUE(r.mRestore->toPlainText().contains("gbak")) << r.mRestore->toPlainText().toStdString();
        // Nothing of the attempt is left.
        EXPECT_FALSE(QFileInfo::exists(r.RestoredFile));
        EXPECT_EQ(QDir(home + "/BackUp").entryList({"*.fdb", ".restore-*"}, QDir::AllEntries | QDir::Hidden),
                  QStringList());
        EXPECT_TRUE(r.Button1->isEnabled());
    }
}
