// What a restore the engine refused says of the backup: a damaged backup,
// whatever the engine found in it, is said as a file that is no usable
// backup, in Russian alone: the engine's lines (its English, its advice for
// a typed text or for a switch of its tool the user cannot give) stay in
// the restore's log.
#include "fbdb.h"
#include "globals.h"
#include "restoreform.h"

#include <ibase.h>

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Builds an error shaped as the engine gives it: the text, the first of the codes as its main code
// (0 when the list is empty, as for the restore service's lines, which carry none), and then the
// whole list attached, so a check of any later code in it, such as the third of the truncation
// case, can find it.
fb::Error engineError(const char *text, std::vector<long> codes)
{
    fb::Error e(QString::fromUtf8(text), 0, codes.empty() ? 0 : codes.front());
    e.setCodes(std::move(codes));
    return e;
}

}  // namespace

TEST(RestoreMessages, DamagedBackupsAreSaidAsNoUsableBackup)
{
    // DatabaseMode is a global read by the message code; it is saved here and put back at the end,
    // which is always reached because the loop uses only EXPECT checks.
    const QString savedMode = DatabaseMode;
    // The advice sits at the head of the truncation case's engine text; the message must not
    // repeat it, though the engine put it there.
    const QString typedTextAdvice = QStringLiteral("Текст длиннее, чем вмещает поле базы данных: сократите его.\n");
    // Each case pairs an engine error, given by codes or only by the service's output lines, with
    // the Russian fragment naming what was found, so both ways of learning the cause must lead to
    // the same wording.
    const struct {
        const char *what;
        fb::Error error;
        const char *found;  // what the message says the engine found
    } cases[] = {
        {"a foreign key violated",
         engineError("gbak: ERROR:violation of FOREIGN KEY constraint \"FK_CONTACTS\" on table \"CONTACTS\"\n"
                     "gbak: ERROR:    Foreign key reference target does not exist",
                     {isc_foreign_key}),
         "связи между таблицами в копии нарушены"},
        {"a NOT NULL column null",
         engineError("gbak: ERROR:Cannot make field NAME of table CLIENTS NOT NULL because there are NULLs present",
                     {isc_cannot_make_not_null}),
         "нет значений, обязательных"},
        {"a NOT NULL column null, as a row is loaded",
         engineError("gbak: ERROR:validation error for column \"CLIENTS\".\"NAME\", value \"*** null ***\"",
                     {isc_not_valid}),
         "нет значений, обязательных"},
        {"a referential constraint not defined",
         engineError("gbak: ERROR:Name of Referential Constraint not defined in constraints table.",
                     {isc_ref_cnstrnt_notfound}),
         "связи между таблицами в копии нарушены"},
        {"a text longer than its column",
         engineError("Текст длиннее, чем вмещает поле базы данных: сократите его.\narithmetic exception, numeric "
                     "overflow, or string truncation\nstring right truncation\nexpected length 10, actual 31",
                     {isc_arith_except, isc_string_truncation, isc_trunc_limits}),
         "значения длиннее полей"},
        {"metadata in a broken encoding",
         engineError("gbak: ERROR:Invalid metadata detected. Use -FIX_FSS_METADATA option.",
                     {isc_gbak_invalid_metadata}),
         "в испорченной кодировке"},
        {"data in a broken encoding",
         engineError("gbak: ERROR:Invalid data detected. Use -FIX_FSS_DATA option.", {isc_gbak_invalid_data}),
         "в испорченной кодировке"},
        {"one object described twice",
         engineError("gbak: ERROR:violation of PRIMARY or UNIQUE KEY constraint \"RDB$INDEX_15\" on table "
                     "\"RDB$RELATION_FIELDS\"\ngbak: ERROR:    Problematic key value is (\"RDB$FIELD_NAME\" = "
                     "'TEL', \"RDB$RELATION_NAME\" = 'SMS')",
                     {isc_no_dup}),
         "дважды описан один и тот же объект"},
        // As the restore service gives them: its output lines, no codes.
        {"one object described twice, in the service's lines",
         engineError("Восстановление базы данных не завершено:\ngbak: ERROR:violation of PRIMARY or UNIQUE KEY "
                     "constraint \"RDB$INDEX_15\" on table \"RDB$RELATION_FIELDS\"\ngbak: ERROR:    Problematic key "
                     "value is (\"RDB$FIELD_NAME\" = 'TEL', \"RDB$RELATION_NAME\" = 'SMS')",
                     {}),
         "дважды описан один и тот же объект"},
        {"a foreign key whose partner key is not there",
         engineError("Восстановление базы данных не завершено:\ngbak: ERROR:Cannot create foreign key constraint "
                     "FK_CLIENT_UDISTRICT. Partner index does not exist or is inactive.",
                     {}),
         "связи между таблицами в копии нарушены"},
        {"a foreign key whose partner key is not there, by its code",
         engineError("Cannot create foreign key constraint FK_CLIENT_UDISTRICT. Partner index does not exist or is "
                     "inactive.",
                     {isc_no_meta_update, isc_partner_idx_not_found}),
         "связи между таблицами в копии нарушены"},
        {"rows of no table",
         engineError("Восстановление базы данных не завершено:\ngbak: ERROR:no table name for data", {}),
         "в копии есть данные, не отнесённые ни к одной таблице"},
    };
    // The same cases are run with a local and a network mode, so the wording must not depend on
    // where the database lives.
    for (const char *mode : {"loc", "net"}) {
        DatabaseMode = mode;
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(mode) + ": " + c.what);
            // The folder passed here is written in Latin letters, so the check below that allows
            // only the file name as Latin also proves the folder never reaches the message.
            const QString text = RestoreFailureText("f.gbk", c.error, false, QString(), "/srv/backups");
            // The message opens with the file's name and the verdict, then the engine's finding,
            // then the note that the open database was left alone.
            EXPECT_TRUE(text.startsWith("Файл f.gbk не является пригодной резервной копией базы данных"))
                << text.toStdString();
            EXPECT_TRUE(text.contains(" Ядро базы данных нашло в ней повреждение: ")) << text.toStdString();
            EXPECT_TRUE(text.contains(QString::fromUtf8(c.found))) << text.toStdString();
            EXPECT_TRUE(text.endsWith(" Открытая база данных не изменялась.")) << text.toStdString();
            // The general restore-error heading is kept for failures that are not a damaged
            // backup; here it must not appear.
            EXPECT_FALSE(text.contains("Ошибка при восстановлении")) << text.toStdString();
            // Russian alone: no word of the engine's (its English, its
            // advice for a typed text nobody typed, its tool's switches);
            // the file's name is the only Latin in it.
            EXPECT_FALSE(text.contains("Сообщение")) << text.toStdString();
            // Trimmed so the trailing line break of the advice cannot let a copy of it pass
            // unnoticed at the message's end.
            EXPECT_FALSE(text.contains(typedTextAdvice.trimmed())) << text.toStdString();
            // With the file's name removed, any Latin letter left would be engine text: its
            // English, a constraint or table name, or a switch such as the one the encoding cases
            // advise.
            EXPECT_FALSE(QString(text).remove("f.gbk").contains(QRegularExpression("[A-Za-z]"))) << text.toStdString();
        }
    }
    // Put back so later tests in the run see the mode they set, not the last one looped over here.
    DatabaseMode = savedMode;
}
