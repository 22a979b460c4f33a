// Program-wide routines: text search, tokens, "in" conditions, grid columns,
// file lists, the program folder.
#include "globals.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// These stay at namespace scope because QApplication keeps references to argc and argv, so both
// must outlive it.
int argc_ = 1;
char arg0_[] = "test_core_globals";
char *argv_[] = {arg0_, nullptr};

QApplication &app()
{
    static QApplication a(argc_, argv_);
    return a;
}

TEST(CoreGlobals, FindTextAndFindStrInArray)
{
    const QStringList arr{QStringLiteral("x"), QStringLiteral("ABC"), QStringLiteral("abc")};
    // "ABC" is at 1 and "abc" at 2. FindTextInArray ignores case and returns the first match, 1;
    // FindStrInArray compares exactly and returns 2. No match gives -1.
    EXPECT_EQ(FindTextInArray(QStringLiteral("abc"), arr), 1);
    EXPECT_EQ(FindStrInArray(QStringLiteral("abc"), arr), 2);
    EXPECT_EQ(FindTextInArray(QStringLiteral("zz"), arr), -1);
    EXPECT_EQ(FindStrInArray(QStringLiteral("zz"), arr), -1);
    EXPECT_EQ(FindTextInArray(QStringLiteral("x"), {}), -1);
    // Cyrillic letters compare without regard to case as well.
    const QStringList cities{QStringLiteral("Тверь"), QStringLiteral("Москва")};
    EXPECT_EQ(FindTextInArray(QStringLiteral("МОСКВА"), cities), 1);
    EXPECT_EQ(FindStrInArray(QStringLiteral("МОСКВА"), cities), -1);
}

// A token case: input text, delimiter, the del flag, the expected token, and the expected text
// after the call.
struct TokenCase {
    const char *text;
    const char *delimiter;
    bool del;
    const char *token;
    const char *rest;
};

class CoreGlobalsToken : public ::testing::TestWithParam<TokenCase> {};

TEST_P(CoreGlobalsToken, GetToken)
{
    const TokenCase c = GetParam();
    QString text = QString::fromUtf8(c.text);
    // The token is the text before the delimiter's first character. With del true, the token and
    // that one character are removed from text; with del false, text is unchanged. For example,
    // "a--b" with "--" gives "a" and leaves "-b".
    EXPECT_EQ(GetToken(text, QString::fromUtf8(c.delimiter), c.del), QString::fromUtf8(c.token));
    EXPECT_EQ(text, QString::fromUtf8(c.rest));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CoreGlobalsToken,
    ::testing::Values(TokenCase{"hello world", " ", false, "hello", "hello world"},
                      TokenCase{"hello world", " ", true, "hello", "world"},
                      TokenCase{"hello", " ", false, "hello", "hello"},
                      TokenCase{"hello", " ", true, "hello", ""},
                      TokenCase{"a;b;c", ";", true, "a", "b;c"},
                      TokenCase{";x", ";", true, "", "x"},
                      TokenCase{"x;", ";", true, "x", ""},
                      TokenCase{"", ";", true, "", ""},
                      TokenCase{"abc", "", true, "abc", ""},
                      // Only the first character of a longer delimiter goes.
                      TokenCase{"a--b", "--", true, "a", "-b"},
                      TokenCase{"Иванов Иван", " ", true, "Иванов", "Иван"}));

TEST(CoreGlobals, TakeTokenWalksAList)
{
    QString list = QStringLiteral("1;22;;333");
    QStringList parts;
    // Each TakeToken call removes one piece, so the loop ends once the list is empty. "1;22;;333"
    // gives "1", "22", "" and "333".
    while (!list.isEmpty())
        parts << TakeToken(list, QStringLiteral(";"));
    EXPECT_EQ(parts, (QStringList{"1", "22", "", "333"}));
}

// Returns n numbers as strings, counting up from from, e.g. keys(3) is "1", "2", "3".
QStringList keys(int n, int from = 1)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << QString::number(from + i);
    return out;
}

struct InCase {
    int count;
    int groups;
};

class CoreGlobalsInCondition : public ::testing::TestWithParam<InCase> {};

TEST_P(CoreGlobalsInCondition, GroupsOf250JoinedByOr)
{
    const InCase c = GetParam();
    const QStringList values = keys(c.count);
    const QString cond = BuildInCondition(QStringLiteral("ID_CLIENT"), values);
    if (c.count == 0) {
        EXPECT_TRUE(cond.isEmpty());
        return;
    }
    // Values go in groups of at most 250, each written as "(FIELD in (...))" and joined by " or ".
    // For example, 600 values make groups of 250, 250 and 100, which is 3.
    const QStringList groups = cond.split(QStringLiteral(" or "));
    ASSERT_EQ(groups.size(), c.groups) << cond.left(200).toStdString();
    int seen = 0;
    for (int g = 0; g < groups.size(); ++g) {
        const QString &grp = groups[g];
        ASSERT_TRUE(grp.startsWith(QStringLiteral("(ID_CLIENT in (")) && grp.endsWith(QStringLiteral("))")));
        // 15 is the length of "(ID_CLIENT in (", and 17 adds the closing "))", so mid keeps just
        // the value list.
        const QStringList inner = grp.mid(15, grp.size() - 17).split(QStringLiteral(", "));
        EXPECT_EQ(inner.size(), std::min(250, c.count - seen)) << "group " << g;
        for (const QString &v : inner)
            EXPECT_EQ(v, values[seen++]);
    }
    EXPECT_EQ(seen, c.count);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CoreGlobalsInCondition,
                         ::testing::Values(InCase{0, 0}, InCase{1, 1}, InCase{249, 1}, InCase{250, 1},
                                           InCase{251, 2}, InCase{500, 2}, InCase{600, 3}));

TEST(CoreGlobals, InConditionExactTextAndRefusedValues)
{
    EXPECT_EQ(BuildInCondition(QStringLiteral("ID"), {"7", "-3", "12"}), QStringLiteral("(ID in (7, -3, 12))"));
    QStringList v = keys(251);
    EXPECT_TRUE(BuildInCondition(QStringLiteral("ID"), v).endsWith(QStringLiteral(", 250)) or (ID in (251))")));
    // Values go into the SQL text: only integer literals are taken.
    for (const char *bad : {"", "1 or 1=1", "1)", "abc", "-", "1.5", "١"})
        EXPECT_THROW(BuildInCondition(QStringLiteral("ID"), {"1", QString::fromUtf8(bad)}), std::invalid_argument)
            << bad;
}

QStandardItemModel *gridModel(QObject *parent, const QStringList &captions)
{
    // A one-row model whose header captions double as the column names when no GridFieldNameRole
    // data is set.
    auto *m = new QStandardItemModel(1, captions.size(), parent);
    m->setHorizontalHeaderLabels(captions);
    return m;
}

TEST(CoreGlobals, SetGridColumnsVisibleByFieldNames)
{
    app();
    QTableView grid;
    grid.setModel(gridModel(&grid, {"EMAIL", "PHONE", "NAME"}));
    // Entries are trimmed and matched ignoring case. The unknown name and the empty entries are
    // skipped.
    SetGridColumnsVisible(&grid, QStringLiteral("EMAIL; phone;NOSUCH;;"), false);
    EXPECT_TRUE(grid.isColumnHidden(0));
    EXPECT_TRUE(grid.isColumnHidden(1));
    EXPECT_FALSE(grid.isColumnHidden(2));
    SetGridColumnsVisible(&grid, QStringLiteral("Email;PHONE"), true);
    EXPECT_FALSE(grid.isColumnHidden(0));
    EXPECT_FALSE(grid.isColumnHidden(1));
}

TEST(CoreGlobals, GridFieldNameRoleWinsOverTheCaption)
{
    app();
    QTableView grid;
    QStandardItemModel *m = gridModel(&grid, {"Адрес почты", "Телефон"});
    m->setHeaderData(0, Qt::Horizontal, QStringLiteral("EMAIL"), GridFieldNameRole);
    m->setHeaderData(1, Qt::Horizontal, QStringLiteral("PHONE"), GridFieldNameRole);
    grid.setModel(m);
    EXPECT_EQ(GridColumnFieldName(&grid, 1), QStringLiteral("PHONE"));
    // When GridFieldNameRole is set, only that name is matched, so a caption hides nothing.
    SetGridColumnsVisible(&grid, QStringLiteral("Телефон"), false);  // a caption, not a field name
    EXPECT_FALSE(grid.isColumnHidden(1));
    // The spaces are trimmed and case is ignored, so this matches PHONE.
    SetGridColumnsVisible(&grid, QStringLiteral(" phone "), false);
    EXPECT_TRUE(grid.isColumnHidden(1));
}

TEST(CoreGlobals, SetControlsVisible)
{
    app();
    QWidget top;
    auto *a = new QLabel(&top);
    auto *b = new QLabel(&top);
    // The parent is shown so that isVisible reflects each label's own visibility.
    top.show();
    SetControlsVisible({a, b}, false);
    EXPECT_FALSE(a->isVisible());
    EXPECT_FALSE(b->isVisible());
    // The nullptr entry is skipped.
    SetControlsVisible({a, nullptr, b}, true);
    EXPECT_TRUE(a->isVisible());
    EXPECT_TRUE(b->isVisible());
}

TEST(CoreGlobals, FileListRows)
{
    app();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("отчёт.txt"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    // The global CurrentStaffName becomes the fourth column of each added row; it is cleared at
    // the end.
    CurrentStaffName = QStringLiteral("Иванов");
    QTreeWidget list;
    list.setColumnCount(4);
    // The row shows the file name without its folder, the size and date text exactly as passed in,
    // the staff name, and an icon.
    QTreeWidgetItem *row = AddFileListItem(path, QStringLiteral("12 КБ"), QStringLiteral("01.02.2024"), &list);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(list.topLevelItemCount(), 1);
    EXPECT_EQ(row->text(0), QStringLiteral("отчёт.txt"));
    EXPECT_EQ(row->text(1), QStringLiteral("12 КБ"));
    EXPECT_EQ(row->text(2), QStringLiteral("01.02.2024"));
    EXPECT_EQ(row->text(3), QStringLiteral("Иванов"));
    EXPECT_FALSE(row->icon(0).isNull());
    EXPECT_TRUE(list.updatesEnabled());

    // The path does not need to exist. The date column is left empty.
    QTreeWidgetItem *plain = AddFileListItemNoUser(QStringLiteral("/no/such/dir/a.pdf"), QStringLiteral("3 Б"), &list);
    EXPECT_EQ(plain->text(0), QStringLiteral("a.pdf"));
    EXPECT_EQ(plain->text(1), QStringLiteral("3 Б"));
    EXPECT_TRUE(plain->text(2).isEmpty());
    CurrentStaffName.clear();
}

TEST(CoreGlobals, ProgramFolderIsTheExecutableFolderOrQzHome)
{
    // A null result means the variable was unset, so the restore below unsets it again rather than
    // setting it to an empty value.
    const QByteArray saved = qgetenv("QZ_HOME");
    qunsetenv("QZ_HOME");
    // Without QZ_HOME, the folder is that of the running executable (the target of
    // /proc/self/exe), with a trailing slash.
    const QString exeDir = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
    EXPECT_EQ(ProgramFolder(), exeDir + u'/');
    QTemporaryDir home;
    qputenv("QZ_HOME", QFile::encodeName(home.path()));
    EXPECT_EQ(ProgramFolder(), QDir(home.path()).absolutePath() + u'/');
    // A trailing slash already in QZ_HOME does not produce a doubled slash.
    qputenv("QZ_HOME", QFile::encodeName(home.path() + QStringLiteral("/")));
    EXPECT_EQ(ProgramFolder(), QDir(home.path()).absolutePath() + u'/');
    if (saved.isNull())
        qunsetenv("QZ_HOME");
    else
        qputenv("QZ_HOME", saved);
}

}  // namespace
