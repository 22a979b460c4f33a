// Similarity of organisation names: the shared-substring percentage and the
// "same firm" test that ignores legal forms, punctuation and vowels.
#pragma once

#include <cstddef>
#include <string>

namespace halvex {

// Upper-cases a Windows-1251 text in place.
void upperInPlace(std::string &s);

// Removes from s every character that occurs in chars.
void removeChars(std::string &s, const char *chars, std::size_t charsLen);

// Percentage 0..100 of the substrings of length 1..n of each text that
// also occur in the other (texts already upper-cased).  The totals are
// 16-bit, as the function has always counted them.
int fuzzyMatchPercent(int n, const std::string &a, const std::string &b);

// 1 when the two organisation names are alike, else 0.
int namesAlike(const char *a, const char *b);

}  // namespace halvex
