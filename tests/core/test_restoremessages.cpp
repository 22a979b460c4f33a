// What a restore the engine refused says of the backup: a damaged backup,
// whatever the engine found in it, is said as a file that is no usable
// backup, in Russian, with the engine's words as detail but never the
// advice for a typed text or for a switch of the engine's tool the user
// cannot give.
#include "fbdb.h"
#include "globals.h"
#include "restoreform.h"

#include <ibase.h>

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <vector>

namespace {

fb::Error engineError(const char *text, std::vector<long> codes)
{
    fb::Error e(QString::fromUtf8(text), 0, codes.empty() ? 0 : codes.front());
    e.setCodes(std::move(codes));
    return e;
}

}  // namespace

TEST(RestoreMessages, DamagedBackupsAreSaidAsNoUsableBackup)
{
    const QString savedMode = DatabaseMode;
    const QString typedTextAdvice = QStringLiteral("Текст длиннее, чем вмещает поле базы данных: сократите его.\n");
    const struct {
        const char *what;
        fb::Error error;
        const char *found;   // what the message says the engine found
        const char *detail;  // the engine's words kept as detail
    } cases[] = {
        {"a foreign key violated",
         engineError("gbak: ERROR:violation of FOREIGN KEY constraint \"FK_CONTACTS\" on table \"CONTACTS\"\n"
                     "gbak: ERROR:    Foreign key reference target does not exist",
                     {isc_foreign_key}),
         "связи между таблицами в копии нарушены", "violation of FOREIGN KEY constraint \"FK_CONTACTS\""},
        {"a NOT NULL column null",
         engineError("gbak: ERROR:Cannot make field NAME of table CLIENTS NOT NULL because there are NULLs present",
                     {isc_cannot_make_not_null}),
         "нет значений, обязательных", "because there are NULLs present"},
        {"a NOT NULL column null, as a row is loaded",
         engineError("gbak: ERROR:validation error for column \"CLIENTS\".\"NAME\", value \"*** null ***\"",
                     {isc_not_valid}),
         "нет значений, обязательных", "validation error for column"},
        {"a referential constraint not defined",
         engineError("gbak: ERROR:Name of Referential Constraint not defined in constraints table.",
                     {isc_ref_cnstrnt_notfound}),
         "связи между таблицами в копии нарушены", "Referential Constraint not defined"},
        {"a text longer than its column",
         engineError("Текст длиннее, чем вмещает поле базы данных: сократите его.\narithmetic exception, numeric "
                     "overflow, or string truncation\nstring right truncation\nexpected length 10, actual 31",
                     {isc_arith_except, isc_string_truncation, isc_trunc_limits}),
         "значения длиннее полей", "string right truncation\nexpected length 10, actual 31"},
        {"metadata in a broken encoding",
         engineError("gbak: ERROR:Invalid metadata detected. Use -FIX_FSS_METADATA option.",
                     {isc_gbak_invalid_metadata}),
         "в испорченной кодировке", "Invalid metadata detected."},
        {"data in a broken encoding",
         engineError("gbak: ERROR:Invalid data detected. Use -FIX_FSS_DATA option.", {isc_gbak_invalid_data}),
         "в испорченной кодировке", "Invalid data detected."},
        {"one object described twice",
         engineError("gbak: ERROR:violation of PRIMARY or UNIQUE KEY constraint \"RDB$INDEX_15\" on table "
                     "\"RDB$RELATION_FIELDS\"\ngbak: ERROR:    Problematic key value is (\"RDB$FIELD_NAME\" = "
                     "'TEL', \"RDB$RELATION_NAME\" = 'SMS')",
                     {isc_no_dup}),
         "дважды описан один и тот же объект", "on table \"RDB$RELATION_FIELDS\""},
    };
    for (const char *mode : {"loc", "net"}) {
        DatabaseMode = mode;
        const QString label = DatabaseMode == "net" ? "\n\nСообщение сервера: " : "\n\nСообщение ядра базы данных: ";
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(mode) + ": " + c.what);
            const QString text = RestoreFailureText("f.gbk", c.error, false, QString(), "/srv/backups");
            EXPECT_TRUE(text.startsWith("Файл f.gbk не является пригодной резервной копией базы данных"))
                << text.toStdString();
            const qsizetype detailAt = text.indexOf(label);
            ASSERT_GT(detailAt, 0) << text.toStdString();
            const QString lead = text.left(detailAt), detail = text.mid(detailAt + label.size());
            EXPECT_TRUE(lead.contains(QString::fromUtf8(c.found))) << text.toStdString();
            EXPECT_TRUE(lead.contains(" Открытая база данных не изменялась.")) << text.toStdString();
            EXPECT_FALSE(lead.contains("Ошибка при восстановлении")) << text.toStdString();
            EXPECT_TRUE(detail.contains(QString::fromUtf8(c.detail))) << text.toStdString();
            // Advice nobody restoring a file can follow.
            EXPECT_FALSE(text.contains(typedTextAdvice.trimmed())) << text.toStdString();
            EXPECT_FALSE(text.contains("сократите его")) << text.toStdString();
            EXPECT_FALSE(text.contains("FIX_FSS")) << text.toStdString();
            EXPECT_FALSE(detail.contains(QRegularExpression("(^|\\n)\\s*(gbak: ?ERROR: ?)?\\s*(\\n|$)")))
                << "an empty line in the detail\n" << text.toStdString();
        }
    }
    DatabaseMode = savedMode;
}
