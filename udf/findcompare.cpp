#include "findcompare.h"

#include "codepage.h"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string_view>

namespace halvex {
namespace {

// Legal forms and like words dropped from both names; the order matters
// ("АО" goes after "ОАО" and "ЗАО", "АОЗТ" after "АО").
constexpr Word kLegalFormWords[] = {
    win1251("ООО"),      win1251("КУП"),      win1251("ЗАО"),       win1251("ТОО"),      win1251("ГП"),
    win1251("ОАО"),      win1251("МВП"),      win1251("ПКП"),       win1251("НВП"),      win1251("К-З"),
    win1251("ИМ."),      win1251("ЧП"),       win1251("МП"),        win1251("З-Д"),      win1251("АО"),
    win1251("ФИРМА"),    win1251("КОМБИНАТ"), win1251("АОЗТ"),      win1251("ЗАВОД"),    win1251("ФАБРИКА"),
    win1251("ЛЕСПРОМХОЗ"), win1251("СП"),     win1251("НПП"),       win1251("НВФ"),      win1251("АГЕНТСТВО"),
    win1251("ПАЛАТА"),   win1251("ИНСТИТУТ"), win1251("Ф-КА"),      win1251("УПП"),      win1251("КБ"),
    win1251("ЦЕНТР"),    win1251("ПРЕД"),     win1251("АКБ"),       win1251("ОБЪЕДИНЕНИЕ"),
};
static_assert(sizeof kLegalFormWords / sizeof kLegalFormWords[0] == 34);

// Punctuation, blanks and the capital vowels dropped by the last test.
constexpr Word kNameNoiseChars = win1251("'\"- `_.,;:!=+()*/\\|@#УЕЫАОЭЯИЮЁ");
static_assert(kNameNoiseChars.len == 31);

// Whether sub (not empty) occurs in s.
bool occursIn(const std::string &sub, const std::string &s)
{
    return !sub.empty() && s.find(sub) != std::string::npos;
}

void removeWord(std::string &s, const Word &w)
{
    const std::string_view word(w.s, w.len);
    for (std::size_t pos = s.find(word); pos != std::string::npos; pos = s.find(word))
        s.erase(pos, word.size());
}

// Counts the substrings of x of length len (tried) and those of them that
// occur in y (found).
void matchSubstrings(const std::string &x, const std::string &y, std::size_t len, uint16_t &tried,
                     uint16_t &found)
{
    if (x.size() < len)
        return;
    for (std::size_t s = 0; s + len <= x.size(); ++s) {
        ++tried;
        if (y.size() >= len && memmem(y.data(), y.size(), x.data() + s, len) != nullptr)
            ++found;
    }
}

}  // namespace

void upperInPlace(std::string &s)
{
    for (char &c : s)
        c = static_cast<char>(upperOf(c));
}

void removeChars(std::string &s, const char *chars, std::size_t charsLen)
{
    bool drop[256] = {};
    for (std::size_t i = 0; i < charsLen; ++i)
        drop[static_cast<unsigned char>(chars[i])] = true;
    std::size_t out = 0;
    for (char c : s)
        if (!drop[static_cast<unsigned char>(c)])
            s[out++] = c;
    s.resize(out);
}

int fuzzyMatchPercent(int n, const std::string &a, const std::string &b)
{
    if (n <= 0 || a.empty() || b.empty())
        return 0;
    uint16_t tried = 0, found = 0;
    // Lengths beyond the longer text add nothing.
    const std::size_t limit = std::min<std::size_t>(static_cast<std::size_t>(n), std::max(a.size(), b.size()));
    for (std::size_t len = 1; len <= limit; ++len) {
        matchSubstrings(a, b, len, tried, found);
        matchSubstrings(b, a, len, tried, found);
    }
    if (tried == 0)
        return 0;
    return static_cast<int>(static_cast<uint32_t>(found) * 100u / tried);
}

int namesAlike(const char *a, const char *b)
{
    std::string sa(a ? a : ""), sb(b ? b : "");
    // s1 is the shorter name; of two equally long names, b.
    std::string s1 = sa.size() < sb.size() ? sa : sb;
    std::string s2 = sa.size() < sb.size() ? sb : sa;
    upperInPlace(s1);
    upperInPlace(s2);
    if (occursIn(s1, s2))
        return 1;
    for (const Word &w : kLegalFormWords) {
        removeWord(s1, w);
        removeWord(s2, w);
    }
    if (occursIn(s1, s2))
        return 1;
    if (2 * s1.size() < s2.size())
        return 0;
    removeChars(s1, kNameNoiseChars.s, kNameNoiseChars.len);
    removeChars(s2, kNameNoiseChars.s, kNameNoiseChars.len);
    return (s1.size() >= 4 && occursIn(s1, s2)) ? 1 : 0;
}

}  // namespace halvex
