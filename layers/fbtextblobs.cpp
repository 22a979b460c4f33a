// Text blobs fetched as binary blobs.  A connection in UTF8 makes the
// server convert every text blob of another character set into a temporary
// blob as the row is fetched, whether or not anyone reads it; a list of many
// rows with notes pays that for every row.  Cast to a binary blob, the
// column carries the stored blob's id as it is, and the server converts the
// stored text when the blob is read.  CHAR and VARCHAR columns of such a
// table come as octets of their length: four times smaller in the fetched
// row than in UTF8, and the data set decodes them.
#include "fbdb.h"
#include "cp1251.h"
#include "fbstatement.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

namespace fb {

namespace {

QString quoted(const QString &name)
{
    return '"' + QString(name).replace('"', QLatin1String("\"\"")) + '"';
}

// The text with comments blanked and the insides of strings and brackets
// blanked (the quotes and brackets kept), so that what remains at the top
// level can be matched by patterns.  Same length as the text.
QString topLevel(const QString &sql)
{
    QString flat = sql;
    int depth = 0;
    for (int i = 0; i < sql.size(); ++i) {
        const QChar c = sql[i];
        if (c == '\'' || c == '"') {
            int j = i + 1;
            while (j < sql.size() && !(sql[j] == c && (j + 1 >= sql.size() || sql[j + 1] != c)))
                j += sql[j] == c ? 2 : 1;
            for (int k = i + 1; k < j && k < sql.size(); ++k)
                if (c == '\'' || depth > 0)
                    flat[k] = ' ';
            if (depth > 0)
                flat[i] = ' ';
            if (depth > 0 && j < sql.size())
                flat[j] = ' ';
            i = j;
            continue;
        }
        if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            int j = sql.indexOf(QLatin1String("*/"), i + 2);
            j = j < 0 ? sql.size() : j + 2;
            for (int k = i; k < j; ++k)
                flat[k] = ' ';
            i = j - 1;
            continue;
        }
        if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            int j = sql.indexOf('\n', i);
            j = j < 0 ? sql.size() : j;
            for (int k = i; k < j; ++k)
                flat[k] = ' ';
            i = j - 1;
            continue;
        }
        if (c == ')' && depth > 0)
            --depth;
        if (depth > 0)
            flat[i] = ' ';
        if (c == '(')
            ++depth;
    }
    return flat;
}

// Splits a select into its text before the last top-level ORDER BY and that
// order's items.  False when the order names anything but plain columns (an
// expression, a position, ROWS after it): then the select is not wrapped.
bool splitOrder(const QString &sql, QString &body, QStringList &order)
{
    const QString flat = topLevel(sql);
    static const QRegularExpression orderBy(QStringLiteral("\\border\\s+by\\b"),
                                            QRegularExpression::CaseInsensitiveOption);
    qsizetype at = -1, end = -1;
    for (auto it = orderBy.globalMatch(flat); it.hasNext();) {
        const auto m = it.next();
        at = m.capturedStart();
        end = m.capturedEnd();
    }
    static const QRegularExpression tail(QStringLiteral("\\s*;?\\s*$"));
    if (at < 0) {
        body = sql;
        body.remove(tail);
        order.clear();
        return true;
    }
    static const QRegularExpression item(
        QStringLiteral("^\\s*(\"(?:[^\"]|\"\")+\"|[A-Za-z][A-Za-z0-9_$]*)"
                       "(\\s+(?:asc|ascending|desc|descending))?(\\s+nulls\\s+(?:first|last))?\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    QString list = flat.mid(end);
    list.remove(tail);
    order.clear();
    for (const QString &part : list.split(',')) {
        const auto m = item.match(part);
        if (!m.hasMatch())
            return false;
        order << part.trimmed();
    }
    body = sql.left(at);
    return true;
}

}  // namespace

QString DataSet::cp1251BlobText(const QByteArray &bytes)
{
    // The stored blob reads as UTF-8; a copy that the server made of the
    // bytes without converting them (Windows-1251 Cyrillic is never valid
    // UTF-8 as a whole) decodes from the code page.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    return utf8.hasError() ? fromCp1251(bytes) : text;
}

std::vector<short> DataSet::wrapCp1251TextBlobs(Statement &st, Transaction &tr)
{
    const QString original = st.sql();
    QString body;
    QStringList order;
    if (!splitOrder(original, body, order))
        return {};
    st.prepare(tr);
    if (!st.isSelect())
        return {};
    const std::vector<ColumnInfo> cols = st.columns();
    const int n = static_cast<int>(cols.size());
    std::vector<short> raw(n, 0);
    QSet<QString> names;
    bool any = false;
    // The Windows-1251 columns of each table the select reads, one query a
    // table.
    Query cs(*db_, tr);
    cs.setSQL(QStringLiteral(
        "select trim(rf.RDB$FIELD_NAME) from RDB$RELATION_FIELDS rf\n"
        " join RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE\n"
        " join RDB$CHARACTER_SETS c on c.RDB$CHARACTER_SET_ID = f.RDB$CHARACTER_SET_ID\n"
        "where rf.RDB$RELATION_NAME = :REL and c.RDB$CHARACTER_SET_NAME = 'WIN1251'"));
    QHash<QString, QSet<QString>> cp1251Fields;
    auto isCp1251 = [&](const QString &rel, const QString &field) {
        auto it = cp1251Fields.find(rel);
        if (it == cp1251Fields.end()) {
            QSet<QString> fields;
            cs.setParam(QStringLiteral("REL"), rel);
            for (cs.execQuery(); !cs.eof(); cs.next())
                fields.insert(cs.field(0).asString());
            cs.close();
            it = cp1251Fields.insert(rel, fields);
        }
        return it->contains(field);
    };
    for (int i = 0; i < n; ++i) {
        // A derived table needs every column named once.
        if (cols[i].name.isEmpty() || names.contains(cols[i].name))
            return {};
        names.insert(cols[i].name);
        const bool textBlob = cols[i].sqltype == SQL_BLOB && cols[i].subtype == 1;
        const bool text = (cols[i].sqltype == SQL_TEXT || cols[i].sqltype == SQL_VARYING) && cols[i].charLen > 0 &&
                          (cols[i].subtype & 0xff) != 1;
        if (!(textBlob || text) || cols[i].relName.isEmpty() || cols[i].fieldName.isEmpty())
            continue;
        if (isCp1251(cols[i].relName, cols[i].fieldName))
            raw[i] = textBlob ? 1 : cols[i].subtype;
        any = any || raw[i];
    }
    if (!any)
        return {};
    QStringList list;
    for (int i = 0; i < n; ++i)
        if (!raw[i])
            list << "QZ_W." + quoted(cols[i].name);
        else if (cols[i].sqltype == SQL_BLOB)
            list << QStringLiteral("cast(QZ_W.%1 as blob sub_type binary) as %1").arg(quoted(cols[i].name));
        else
            list << QStringLiteral("cast(QZ_W.%1 as %2(%3) character set octets) as %1")
                        .arg(quoted(cols[i].name), cols[i].sqltype == SQL_TEXT ? QStringLiteral("char")
                                                                               : QStringLiteral("varchar"))
                        .arg(cols[i].charLen);
    QString wrapped = "select " + list.join(", ") + " from (\n" + body + "\n) QZ_W";
    if (!order.isEmpty()) {
        for (QString &o : order)
            o.prepend(QLatin1String("QZ_W."));
        wrapped += "\norder by " + order.join(", ");
    }
    st.setSQL(wrapped, true);
    try {
        st.prepare(tr);
    } catch (const Error &) {
        // A select that this form does not fit (a column of the order that
        // is not in the list, a locking clause) runs as it is.
        st.setSQL(original, true);
        return {};
    }
    return raw;
}

bool DataSet::readRowByRefresh(Transaction &tr, const QVariantList &keys, QVariantList &vals) const
{
    auto *self = const_cast<DataSet *>(this);
    Query q(*db_, tr);
    q.setSQL(refreshSQL_);
    for (int i = 0; i < q.paramCount(); ++i) {
        Param &p = q.param(i);
        QString name = p.name();
        if (name.startsWith("OLD_") && fieldIndex(name.mid(4)) >= 0)
            name = name.mid(4);
        const int idx = fieldIndex(name);
        p.setValue(idx >= 0 && idx < keys.size() ? keys[idx] : paramValue(name));
    }
    if (!cp1251TextBlobs_) {
        q.execQuery();
        if (q.eof())
            return false;
        for (int i = 0; i < q.fieldCount(); ++i) {
            const int idx = fieldIndex(q.field(i).name());
            if (idx >= 0 && idx < vals.size())
                vals[idx] = q.field(i).value();
        }
        q.close();
        return true;
    }
    // As the list was fetched: a text stored in Windows-1251 comes as its
    // bytes and is decoded here, so that a row read again equals the row
    // fetched (the server's conversion reads the byte the code page leaves
    // unassigned as a zero character).
    Statement st(*db_);
    st.setSQL(refreshSQL_, true);
    const std::vector<short> raw = self->wrapCp1251TextBlobs(st, tr);
    for (int i = 0; i < q.paramCount() && i < static_cast<int>(st.params().size()); ++i)
        st.params()[i].setValue(q.param(i).value());
    st.execute(tr);
    if (!st.fetch()) {
        st.closeCursor();
        return false;
    }
    const std::vector<ColumnInfo> &cols = st.columns();
    for (int c = 0; c < st.columnCount(); ++c) {
        const int idx = fieldIndex(cols[c].name);
        if (idx < 0 || idx >= vals.size())
            continue;
        QVariant v = st.value(c);
        if (c < static_cast<int>(raw.size()) && raw[c] && v.typeId() == QMetaType::QByteArray) {
            QByteArray b = v.toByteArray();
            if (cols[c].sqltype == SQL_BLOB) {
                v = cp1251BlobText(b);
            } else {
                if (cols[c].sqltype == SQL_TEXT)
                    while (b.endsWith(' '))
                        b.chop(1);
                v = fromCp1251(b);
            }
        }
        vals[idx] = v;
    }
    st.closeCursor();
    return true;
}

}  // namespace fb
