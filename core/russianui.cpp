#include "russianui.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {

// Texts of Qt that its Russian catalogue lacks: the kinds of entries in the
// file dialogs' lists.  Asked after the catalogue, so it only fills gaps.
class QtTextsSupplement : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char * = nullptr, int = -1) const override
    {
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0 && qstrcmp(context, "QFileSystemModel") != 0)
            return {};
        static const std::pair<const char *, const char *> texts[] = {
            {"Drive", "Диск"}, {"Folder", "Папка"}, {"File Folder", "Папка"},
            {"Shortcut", "Ярлык"}, {"Unknown", "Неизвестно"}, {"File", "Файл"},
        };
        for (const auto &[en, ru] : texts)
            if (qstrcmp(sourceText, en) == 0)
                return QString::fromUtf8(ru);
        return {};
    }
};

}  // namespace

bool InstallRussianUi(QCoreApplication &app)
{
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    QLocale::setDefault(russian);
    // Once per application, however often it is asked.
    if (app.property("qzRussianUi").toBool())
        return true;
    auto *translator = new QTranslator(&app);
    if (!translator->load(russian, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    // The supplement first: the catalogue installed after it is asked first.
    app.installTranslator(new QtTextsSupplement(&app));
    app.installTranslator(translator);
    app.setProperty("qzRussianUi", true);
    return true;
}
