// The import's flat search structures against the plain semantics they
// replace: a map of names keeping the first id, names without regard to
// case as QString::toUpper folds them, and row positions under hashes.
#include "importindex.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QRandomGenerator>

#include <map>
#include <set>

namespace {

int found(const ImportNameTable &t, const QString &name)
{
    int id = 0;
    return t.find(name, &id) ? id : -1;
}

int foundFolded(const ImportNameTable &t, const QString &name)
{
    int id = 0;
    return ImportFindFolded(t, name, &id) ? id : -1;
}

}  // namespace

TEST(ImportNameTable, KeepsTheFirstIdAndGrowsPastItsStart)
{
    ImportNameTable t;
    QHash<QString, int> plain;
    // Many names, some given twice with another id: the first id stays.
    for (int i = 0; i < 3000; ++i) {
        const QString name = QString::fromUtf8("Город %1").arg(i % 2000);
        t.insert(name, i + 1);
        if (!plain.contains(name))
            plain.insert(name, i + 1);
    }
    EXPECT_EQ(t.size(), 2000);
    for (auto it = plain.cbegin(); it != plain.cend(); ++it)
        ASSERT_EQ(found(t, it.key()), it.value()) << it.key().toStdString();
    EXPECT_EQ(found(t, QString::fromUtf8("Город 2000")), -1);
    EXPECT_EQ(found(t, QString::fromUtf8("город 1")), -1);  // exact: case counts
    EXPECT_EQ(found(t, QString()), -1);
    t.insert(QString(), 7);
    EXPECT_EQ(found(t, QString()), 7);
    // A prefix or a longer name is another name.
    EXPECT_EQ(found(t, QString::fromUtf8("Город 1")), plain.value(QString::fromUtf8("Город 1")));
    EXPECT_EQ(found(t, QString::fromUtf8("Город 1 ")), -1);
}

TEST(ImportNameTable, FoldedSearchMatchesToUpper)
{
    // Names stored in capitals as the run stores them; each probe must find
    // exactly what a search by probe.toUpper() finds.
    const char *const stored[] = {"МОСКВА", "ЁЛКИ", "STRASSE", "STRAßE", "ÿ", "Ÿ", "Μ", "ОКРУГ №1", "Ł", "ǅ"};
    ImportNameTable t;
    QHash<QString, int> plain;
    int id = 1;
    for (const char *s : stored) {
        const QString name = QString::fromUtf8(s).toUpper();
        t.insert(name, id);
        if (!plain.contains(name))
            plain.insert(name, id);
        ++id;
    }
    const char *const probes[] = {"москва", "МоСкВа", "ёлки", "Ёлки", "strasse", "straße", "STRAßE", "ÿ",
                                  "µ",      "округ №1", "ł",   "ǆ",    "ǅ",       "Москва ", "",     "mockba"};
    for (const char *p : probes) {
        const QString probe = QString::fromUtf8(p);
        const int expected = plain.value(probe.toUpper(), -1);
        EXPECT_EQ(foundFolded(t, probe), expected) << p;
    }
    // The letter-by-letter path is taken for Latin-1 and Cyrillic only.
    QVarLengthArray<char16_t, 32> out;
    EXPECT_TRUE(ImportFoldSimple(QString::fromUtf8("Ёжик ÿ µ abc"), out));
    EXPECT_EQ(QStringView(out.data(), out.size()).toString(), QString::fromUtf8("Ёжик ÿ µ abc").toUpper());
    EXPECT_FALSE(ImportFoldSimple(QString::fromUtf8("straße"), out));
    EXPECT_FALSE(ImportFoldSimple(QString::fromUtf8("№"), out));
}

TEST(ImportRowIndex, FirstMatchingRowInOrderUnderSharedHashes)
{
    // Few hashes for many rows, so that hashes carry several rows; rows are
    // added, removed and added again as the run's overwrites do.
    ImportRowIndex index;
    std::map<size_t, std::set<int>> plain;
    std::vector<size_t> hashOf(4000);
    QRandomGenerator rng(7);
    for (int pos = 0; pos < 4000; ++pos) {
        hashOf[pos] = size_t(rng.bounded(600)) * 0x9e3779b97f4a7c15ull;
        index.add(hashOf[pos], pos);
        plain[hashOf[pos]].insert(pos);
    }
    for (int pos = 0; pos < 4000; pos += 3) {
        index.remove(hashOf[pos], pos);
        plain[hashOf[pos]].erase(pos);
        if (pos % 2 == 0) {
            hashOf[pos] = size_t(rng.bounded(600)) * 0x9e3779b97f4a7c15ull;
            index.add(hashOf[pos], pos);
            plain[hashOf[pos]].insert(pos);
        }
    }
    // The match decides among the rows under a hash: here, odd positions only.
    auto odd = [](int p) { return p % 2 == 1; };
    for (int h = 0; h < 610; ++h) {
        const size_t hash = size_t(h) * 0x9e3779b97f4a7c15ull;
        int expectedAny = -1, expectedOdd = -1;
        if (auto it = plain.find(hash); it != plain.end())
            for (int p : it->second) {
                if (expectedAny < 0)
                    expectedAny = p;
                if (expectedOdd < 0 && odd(p))
                    expectedOdd = p;
            }
        ASSERT_EQ(index.first(hash, [](int) { return true; }), expectedAny) << h;
        ASSERT_EQ(index.first(hash, odd), expectedOdd) << h;
    }
    // A row removed as the only one under its hash, then another added.
    ImportRowIndex single;
    single.add(42, 5);
    single.remove(42, 5);
    EXPECT_EQ(single.first(42, [](int) { return true; }), -1);
    single.add(42, 9);
    EXPECT_EQ(single.first(42, [](int) { return true; }), 9);
    EXPECT_EQ(ImportRowIndex().first(1, [](int) { return true; }), -1);
}
