// Merge tokens: words of the OPTIONS row that stand in a letter for a value
// of each recipient.  The engine works on a copy of the words taken when a
// campaign starts, so the sending threads never read the settings row.
#pragma once

#include <QString>

#include <array>

class DbSession;

// The eleven tokens in their fixed order: P_IO, P_NAME, P_SNAME, P_CHIEF,
// P_CONTACT, P_FIELD1..P_FIELD6.
constexpr int kMergeTokenCount = 11;
using TMergeValues = std::array<QString, kMergeTokenCount>;

// "%@&&&@%": the result of a replacement that lacks a value it needs.
extern const QString MergeFailureMarker;

struct TMergeTokens {
    TMergeValues Words;     // empty word = token not in use
    bool SendRequired = false;  // OPTIONS.SEND = "да"

    // The words and OPTIONS.SEND from the settings row.
    static TMergeTokens Read(DbSession &session);
};

// True when one of the words occurs (case-sensitive) in the subject or text.
bool CheckPersonaly(const TMergeTokens &tokens, const QString &subject, const QString &text);

// Replaces every token that occurs in the text by its value: the test looks
// at the input text, the replacement works on the running result, in the
// fixed token order.  Returns the merged text, or the failure marker when an
// occurring token's value is empty and OPTIONS.SEND is "да"; merged (when
// given) always receives the merged text.
QString PersonReplace(const TMergeTokens &tokens, const QString &text, const TMergeValues &values,
                      QString *merged = nullptr);

// A body value of an HTML letter: the text as HTML (characters escaped, line
// breaks as <br>), without paragraph tags.  The contact's form also drops
// CR and TAB.
QString ConvertFieldToHtml(const QString &value);
QString ConvertContactToHtml(const QString &value);
