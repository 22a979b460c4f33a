/*
 * Reads the merge tokens from the settings row, finds them in a subject or text, and substitutes
 * each recipient's values. It also turns values into HTML body text. Read supplies the words and
 * the SEND switch; CheckPersonaly and PersonReplace only use the copy it returns. The two HTML
 * converters stand apart from the tokens.
 */
#include "personreplace.h"

#include "dbsession.h"

const QString MergeFailureMarker = QStringLiteral("%@&&&@%");

TMergeTokens TMergeTokens::Read(DbSession &session)
{
    TMergeTokens t;
    const QVariant row = session.SelectRow(QStringLiteral(
        "select first 1 P_IO, P_NAME, P_SNAME, P_CHIEF, P_CONTACT, P_FIELD1, P_FIELD2, P_FIELD3, P_FIELD4, "
        "P_FIELD5, P_FIELD6, SEND from OPTIONS"));
    const QVariantList values = row.toList();
    // The query yields eleven words plus SEND. A result of any other size leaves every word empty
    // and SendRequired false, so no token is in use.
    if (values.size() == kMergeTokenCount + 1) {
        for (int i = 0; i < kMergeTokenCount; ++i)
            t.Words[i] = values[i].toString();
        t.SendRequired = values[kMergeTokenCount].toString() == QStringLiteral("да");
    }
    return t;
}

bool CheckPersonaly(const TMergeTokens &tokens, const QString &subject, const QString &text)
{
    for (const QString &w : tokens.Words)
        if (!w.isEmpty() && (subject.contains(w) || text.contains(w)))
            return true;
    return false;
}

QString PersonReplace(const TMergeTokens &tokens, const QString &text, const TMergeValues &values, QString *merged)
{
    QString r = text;
    bool missing = false;
    for (int i = 0; i < kMergeTokenCount; ++i) {
        const QString &w = tokens.Words[i];
        // Only the input text is tested, so a word that appears only inside an earlier inserted
        // value is skipped. A word that also occurs in the input is replaced everywhere in r,
        // inserted values included.
        if (w.isEmpty() || !text.contains(w))
            continue;
        r.replace(w, values[i]);
        // Example: SEND is "да" and an occurring token's value is empty. The return is the marker,
        // while merged still gets the text with that token removed.
        if (values[i].isEmpty() && tokens.SendRequired)
            missing = true;
    }
    if (merged)
        *merged = r;
    return missing ? MergeFailureMarker : r;
}

QString ConvertFieldToHtml(const QString &value)
{
    QString v = value;
    // CRLF first becomes a single LF, so the pair yields one <br>. Any lone CR left afterwards
    // gets its own <br>.
    v.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    v = v.toHtmlEscaped();
    v.replace(u'\n', QStringLiteral("<br>"));
    v.replace(u'\r', QStringLiteral("<br>"));
    return v;
}

QString ConvertContactToHtml(const QString &value)
{
    QString v = value;
    // Once CR and TAB are gone, only LF remains as a break, so a CRLF becomes one <br> and a bare
    // CR none.
    v.remove(QStringLiteral("\r\t"));
    v.remove(u'\r');
    v.remove(u'\t');
    return ConvertFieldToHtml(v);
}
