// Letters from a word-processor template: one copy of the user's template per
// client of the filtered list, its merge words replaced by the client's
// values, all in one new document that is then opened for the user.
#pragma once

#include "docx.h"
#include "fbdb.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QWidget;

struct LetterWord {
    const char *option;   // column of OPTIONS holding the word
    const char *field;    // field of the client list holding the value
    const char *caption;  // caption in the template window
    bool canSkip;         // an empty value may leave the client out
};
// The seventeen merge words in the order they are replaced.
const QList<LetterWord> &LetterWords();
enum LetterWordIndex { LwIndex = 11, LwCountry = 12, LwRegion = 13, LwCity = 14, LwAddress = 15, LwInn = 16 };

// The merge words of the OPTIONS row and the skip rule (NO_LETTER = "да").
struct LetterSettings {
    QStringList words;  // one per LetterWords() entry, "" when not in use
    bool skipRule = false;
    static LetterSettings FromOptions(fb::DataSet &options);
};

// The client's values in the order of LetterWords(), read from the current
// row of the list.
QStringList LetterValuesOf(fb::DataSet &list);

// Builds the document: the template's copies filled one by one.  Each copy is
// filled on its own before it joins the document, so a value of one letter
// is never searched for another letter's words; of a copy only the
// paragraphs that hold a word are worked on (DocxCopyPlan).  Each letter is written out
// as soon as it is made: the memory a run takes does not grow with the
// number of clients.
class LetterBuilder {
public:
    // The document goes to path when finish() is called.  Throws DocxError.
    LetterBuilder(const DocxDocument &templ, const LetterSettings &settings, const QString &path);
    // Adds the client's letter; false when the skip rule leaves it out.
    // Throws DocxError when the letter cannot be written.
    bool add(const QStringList &values);
    // Writes the document.  Throws DocxError.
    void finish();
    int made() const { return made_; }
    int skipped() const { return skipped_; }
    bool skipRule() const { return settings_.skipRule; }
    // Whether the template uses the word (whole word, exact case).
    bool uses(int word) const { return used_.value(word); }

    ~LetterBuilder();

private:
    // What each word prints for the client's values: each value as it
    // prints (AsPrinted), the postal words none without an address,
    // "нет информации" none for the country, region and city.
    QStringList printedValues(const QStringList &values) const;
    // The words in use with what they print, in the order of replacement.
    QList<std::pair<QString, QString>> replacements(const QStringList &printed) const;
    const DocxDocument &templ_;
    LetterSettings settings_;
    std::unique_ptr<DocxBodyWriter> out_;
    std::unique_ptr<DocxCopyPlan> plan_;
    QList<bool> used_;
    bool started_ = false;
    int made_ = 0, skipped_ = 0;
};

// The template as a ".docx" file: the file itself, or a ".doc", ".rtf" or
// ".odt" converted by LibreOffice (run headless, without a shell) into a
// private folder.  Throws DocxError with a message for the user.
QString LetterTemplateAsDocx(const QString &path);
// The Debian package that gives the converter, and the message when it is
// not installed (it names the template and the package).
inline QString LetterConverterPackage() { return QStringLiteral("libreoffice-writer"); }
QString LetterConverterMissingText(const QString &path);

// What the main window lends the run.
struct LetterRunHooks {
    std::function<int()> countList;          // counts the list's rows
    std::function<void()> afterStop;         // re-reads the list and its filters after a stop
    std::function<void()> afterRun;          // the card follows the list's first row again
    std::function<void(int row)> beforeRow;  // called before each row (tests stop a run here)
};

struct LetterRunResult {
    int made = 0;
    int skipped = 0;
    bool stopped = false;
    QString path;  // the document written, "" when none
};

// The letters command: the template check, the progress window, the walk over
// the list, the document written to a private folder and opened, the counts.
LetterRunResult MakeLetters(QWidget *owner, fb::DataSet &list, fb::DataSet &options, const LetterRunHooks &hooks);

// "Не выбран шаблон письма!..." when the template is not set or missing.
QString LetterTemplateMissingText();
