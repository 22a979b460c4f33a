#include "letters.h"

#include "closehold.h"
#include "dialogs.h"
#include "endswithrun.h"
#include "export.h"
#include "globals.h"
#include "letterforms.h"
#include "postaladdress.h"
#include "termsignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProgressBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <csignal>
#include <memory>

namespace {

const char *kNoInformation = "нет информации";

DocxDocument::ReplaceOptions wordRule()
{
    DocxDocument::ReplaceOptions o;
    o.matchCase = true;
    o.wholeWord = true;
    return o;
}

}  // namespace

const QList<LetterWord> &LetterWords()
{
    static const QList<LetterWord> words = {
        {"P_IO", "IO_CONTACT", "Имя Отчество контактного лица", true},
        {"P_NAME", "NAME", "Полное название организации", true},
        {"P_SNAME", "NAME_SMALL", "Краткое название организации", true},
        {"P_CHIEF", "CHIEF", "ФИО руководителя", true},
        {"P_CONTACT", "CONTACTER", "ФИО контактного лица", true},
        {"P_FIELD1", "FIELD1", "Дополнительное поле №1", true},
        {"P_FIELD2", "FIELD2", "Дополнительное поле №2", true},
        {"P_FIELD3", "FIELD3", "Дополнительное поле №3", true},
        {"P_FIELD4", "FIELD4", "Дополнительное поле №4", true},
        {"P_FIELD5", "FIELD5", "Дополнительное поле №5", true},
        {"P_FIELD6", "FIELD6", "Дополнительное поле №6", true},
        {"P_INDEX", "POSTINDEX", "Индекс", true},
        {"P_COUNTRY", "COUNTRY", "Страна", false},
        {"P_REGION", "REGION", "Область", false},
        {"P_CITY", "CITY", "Город", false},
        {"P_ADDRESS", "ADDRESS", "Адрес (улица, дом и пр.)", true},
        {"P_INN", "INN", "Уникальный номер", false},
    };
    return words;
}

LetterSettings LetterSettings::FromOptions(fb::DataSet &options)
{
    LetterSettings s;
    const bool has = options.active() && !options.isEmpty();
    for (const LetterWord &w : LetterWords()) {
        fb::Field *f = has ? options.findField(QString::fromLatin1(w.option)) : nullptr;
        s.words << (f && !f->isNull() ? f->asString() : QString());
    }
    fb::Field *rule = has ? options.findField("NO_LETTER") : nullptr;
    s.skipRule = rule && rule->asString() == QStringLiteral("да");
    return s;
}

QStringList LetterValuesOf(fb::DataSet &list)
{
    QStringList values;
    for (const LetterWord &w : LetterWords()) {
        fb::Field *f = list.findField(QString::fromLatin1(w.field));
        values << (f && !f->isNull() ? f->asString() : QString());
    }
    return values;
}

// ------------------------------------------------------------------ builder

LetterBuilder::LetterBuilder(const DocxDocument &templ, const LetterSettings &settings, const QString &path)
    : templ_(templ), settings_(settings)
{
    while (settings_.words.size() < LetterWords().size())
        settings_.words << QString();
    // The document carries the template's styles, sections and parts; its
    // body is the letters.
    out_ = std::make_unique<DocxBodyWriter>(templ_, path);
    plan_ = std::make_unique<DocxCopyPlan>(templ_, settings_.words, wordRule());
    for (int i = 0; i < LetterWords().size(); ++i)
        used_ << plan_->uses(i);
}

LetterBuilder::~LetterBuilder() = default;

QStringList LetterBuilder::printedValues(const QStringList &v) const
{
    QStringList out;
    const bool hasAddress = HasPostalAddress(v.value(LwAddress));
    for (int i = 0; i < LetterWords().size(); ++i) {
        // Each value as it prints, as on the envelopes and the labels (see
        // AsPrinted): no line break at its ends, no empty line, a tab a
        // blank; a value that prints as nothing is none, whatever the word.
        QString value = AsPrinted(v.value(i));
        if (i >= LwIndex && i <= LwAddress) {
            if (!hasAddress)
                value.clear();
            else if ((i == LwCountry || i == LwRegion || i == LwCity) && value == QString::fromUtf8(kNoInformation))
                value.clear();
        }
        out << value;
    }
    return out;
}

QList<std::pair<QString, QString>> LetterBuilder::replacements(const QStringList &printed) const
{
    QList<std::pair<QString, QString>> out;
    for (int i = 0; i < LetterWords().size(); ++i) {
        const QString &word = settings_.words[i];
        if (word.isEmpty())
            continue;  // a word not in use never matches
        out.push_back({word, printed.value(i)});
    }
    return out;
}

bool LetterBuilder::add(const QStringList &values)
{
    started_ = true;
    // The skip rule looks at what the letter would print: an index of a
    // client without an address, a contact of blanks are missing.
    const QStringList printed = printedValues(values);
    if (settings_.skipRule) {
        for (int i = 0; i < LetterWords().size(); ++i) {
            if (LetterWords()[i].canSkip && used_[i] && printed.value(i).isEmpty()) {
                ++skipped_;
                return false;
            }
        }
    }
    if (made_ > 0)
        out_->appendPageBreak();
    // Only the template's paragraphs that hold a word are worked on; the
    // rest goes in as written once.
    plan_->writeFilled(*out_, replacements(printed));
    ++made_;
    return true;
}

void LetterBuilder::finish()
{
    // With the skip rule, a run that left every client out gives the
    // template's copy as it stands.
    if (started_ && settings_.skipRule && made_ == 0)
        out_->appendBody(templ_);
    out_->finish();
}

// ------------------------------------------------------------------ template

QString LetterConverterMissingText(const QString &path)
{
    return QStringLiteral("Шаблон %1 в формате \".%2\" можно использовать только после преобразования в "
                          "\".docx\" программой LibreOffice, а она не установлена.\n"
                          "Установите пакет %3 (apt-get install %3) или сохраните шаблон в формате \".docx\".")
        .arg(QDir::toNativeSeparators(path), QFileInfo(path).suffix().toLower(), LetterConverterPackage());
}

namespace {

// Waits for the converter to end, at most ms: the windows are painted
// meanwhile (the user's input waits, and a window's close is held until
// the wait is over), and the run's end (a signal, the display gone) ends
// the wait at once.  True when it ended by itself.
bool waitForConverter(QProcess &p, int ms)
{
    if (!QCoreApplication::instance())
        return p.waitForFinished(ms);
    const CloseRequestHold hold;
    QEventLoop loop;
    QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer timeOut;
    timeOut.setSingleShot(true);
    QObject::connect(&timeOut, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeOut.start(ms);
    // The program's end quits every event loop; one that has begun ends the
    // wait before it starts.
    if (p.state() != QProcess::NotRunning && !TerminationSignal())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return p.state() == QProcess::NotRunning;
}

}  // namespace

QString LetterTemplateAsDocx(const QString &path)
{
    const QFileInfo fi(path);
    const QString suffix = fi.suffix().toLower();
    if (suffix != QLatin1String("doc") && suffix != QLatin1String("rtf") && suffix != QLatin1String("odt"))
        return path;
    QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        soffice = QStandardPaths::findExecutable(QStringLiteral("libreoffice"));
    if (soffice.isEmpty())
        throw DocxError(LetterConverterMissingText(path));
    // A private folder for the converted file and a profile of its own, so
    // that a LibreOffice the user has open is left alone.
    const QString out = QFileInfo(NewPrivateDocumentPath(QStringLiteral("x"))).absolutePath();
    QProcess p;
    p.setProgram(soffice);
    p.setArguments({QStringLiteral("--headless"), QStringLiteral("--norestore"),
                    QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(out + "/profile").toString(),
                    QStringLiteral("--convert-to"), QStringLiteral("docx"), QStringLiteral("--outdir"), out,
                    fi.absoluteFilePath()});
    // A converter left running ends with the session.  It leads a process
    // group of its own: the run's end and the time-out end it with the
    // programs it starts (LibreOffice runs its office in a child).
    GiveStartSignalsInOwnGroup(p);
    p.start();
    bool done = false;
    if (p.waitForStarted(30000)) {
        // The group's id, also once the converter itself has ended (its
        // office may live on).
        const qint64 group = p.processId();
        const EndsWithRun endsWithRun(group);
        // Once the run ends, the letters are not made whatever the converter did.
        done = waitForConverter(p, 180000) && !TerminationSignal();
        if (!done && group > 0) {
            ::kill(static_cast<pid_t>(-group), SIGKILL);
            p.waitForFinished(5000);
        }
    }
    QDir(out + "/profile").removeRecursively();
    const QString converted = out + "/" + fi.completeBaseName() + ".docx";
    if (TerminationSignal()) {
        RemovePrivateFolder(out);
        throw DocxError(QStringLiteral("Преобразование шаблона %1 в формат \".docx\" прервано: программа завершается.")
                            .arg(QDir::toNativeSeparators(path)));
    }
    if (!done || p.exitStatus() != QProcess::NormalExit || !QFileInfo::exists(converted)) {
        RemovePrivateFolder(out);
        throw DocxError(QStringLiteral("Не удалось преобразовать шаблон %1 в формат \".docx\".")
                            .arg(QDir::toNativeSeparators(path)));
    }
    QFile::setPermissions(converted, QFile::ReadOwner | QFile::WriteOwner);
    return converted;
}

QString LetterTemplateMissingText()
{
    return QStringLiteral("Не выбран шаблон письма!") + "\n" + QStringLiteral("Указать шаблон можно с помощью меню") +
           " \"" + QStringLiteral("Настройки - Шаблон письма") + "\"";
}

// ---------------------------------------------------------------------- run

LetterRunResult MakeLetters(QWidget *owner, fb::DataSet &list, fb::DataSet &options, const LetterRunHooks &hooks)
{
    LetterRunResult result;
    // 1. A pending edit of the list is posted first.
    try {
        if (list.state() == fb::DataSet::State::Edit || list.state() == fb::DataSet::State::Insert)
            list.post();
    } catch (const fb::Error &e) {
        dlg::error(e.message());
        return result;
    }
    // 2. The template.
    if (LetterTemplatePath.isEmpty() || !QFileInfo(LetterTemplatePath).isFile()) {
        dlg::warning(LetterTemplateMissingText());
        return result;
    }
    std::unique_ptr<DocxDocument> templ;
    try {
        templ = std::make_unique<DocxDocument>(DocxDocument::open(LetterTemplateAsDocx(LetterTemplatePath)));
    } catch (const std::exception &e) {
        dlg::error(DocxFailureText(e));
        return result;
    }

    // 3. The progress window.
    TLetterProgressForm *progress = EnsureLetterProgressForm(owner);
    QProgressBar *bar = progress->ProgressBar1;
    if (owner)
        owner->setEnabled(false);
    progress->show();
    QCoreApplication::processEvents();
    const int count = hooks.countList ? hooks.countList() : list.recordCount();
    bar->setRange(1, std::max(count + 1, 1));
    bar->setValue(1);
    QCoreApplication::processEvents();
    auto step = [bar] { bar->setValue(std::min(bar->value() + 1, bar->maximum())); };
    step();

    // 4. The words and the rule are read fresh.
    QString failure;
    std::unique_ptr<LetterBuilder> builder;
    QString path;
    try {
        options.close();
        options.open();
        path = NewPrivateDocumentPath(QFileInfo(LetterTemplatePath).completeBaseName() + ".docx");
        builder = std::make_unique<LetterBuilder>(*templ, LetterSettings::FromOptions(options), path);
    } catch (const fb::Error &e) {
        failure = e.message();
    } catch (const std::exception &e) {
        failure = DocxFailureText(e);
    }

    // 6. The walk: the card is not refreshed, the controls are frozen.
    ClientScrollEventsOn = false;
    list.disableControls();
    if (builder) {
        try {
            int row = 0;
            for (list.first(); list.active() && !list.eof(); list.next()) {
                QCoreApplication::processEvents();
                if (hooks.beforeRow)
                    hooks.beforeRow(row);
                if (StopRequested) {
                    result.stopped = true;
                    dlg::information(QStringLiteral("Процесс формирования писем остановлен!"));
                    progress->hide();
                    list.enableControls();
                    if (hooks.afterStop)
                        hooks.afterStop();
                    list.disableControls();
                    break;
                }
                step();
                builder->add(LetterValuesOf(list));
                ++row;
            }
        } catch (const fb::Error &e) {
            failure = e.message();
        } catch (const std::exception &e) {
            failure = DocxFailureText(e);
        }
        // A run that failed half-way gives no document.
        if (!failure.isEmpty())
            builder.reset();
    }

    // 8. The end, however the run ended.
    progress->hide();
    list.enableControls();
    ClientScrollEventsOn = true;
    try {
        if (list.active())
            list.first();
    } catch (const fb::Error &e) {
        if (failure.isEmpty())
            failure = e.message();
    }
    if (hooks.afterRun)
        hooks.afterRun();
    if (owner)
        owner->setEnabled(true);
    if (builder) {
        try {
            builder->finish();
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        } catch (const std::exception &e) {
            failure = DocxFailureText(e);
            builder.reset();
        }
    }
    // Nothing of a document that was not made stays behind; a full disk is
    // named by the folder that held its folder.
    if (!builder && !path.isEmpty()) {
        const QString gone = QFileInfo(path).absolutePath();
        RemovePrivateFolder(gone);
        failure = FolderToFreeText(failure, gone);
    }
    if (builder) {
        result.made = builder->made();
        result.skipped = builder->skipped();
        result.path = path;
        OpenSavedFile(path);
        // 9. The counts.
        QString text = QStringLiteral("Кол-во клиентов, которым сформированы письма: ") + QString::number(result.made) + "\n";
        if (builder->skipRule())
            text += QStringLiteral("Кол-во клиентов, которым не сформированы письма из-за отсутствия необходимых "
                                   "значений в базе данных: ") +
                    QString::number(result.skipped);
        dlg::information(text);
    }
    if (!failure.isEmpty())
        dlg::error(failure);
    return result;
}
