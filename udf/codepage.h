// Windows-1251 text support of the module: case tables, the Russian
// alphabet order for case-insensitive comparison, and compile-time
// conversion of the module's own Cyrillic texts from UTF-8.
#pragma once

#include <cstddef>

namespace halvex {

// Byte -> upper / lower case byte (Windows-1251, Russian and the other
// Cyrillic letters of the code page, Latin A-Z).
extern const unsigned char kUpper[256];
extern const unsigned char kLower[256];
// Byte -> sort weight for case-insensitive comparison: control and
// punctuation, digits, Latin letters, other signs, then the Cyrillic
// letters in alphabet order (Ё right after Е).
extern const unsigned short kCollate[256];

inline unsigned char upperOf(char c) { return kUpper[static_cast<unsigned char>(c)]; }

// A short text held by value: the module's fixed words as Windows-1251 bytes.
struct Word {
    char s[40];
    unsigned char len;
};

// Converts a UTF-8 literal holding ASCII, А-я, Ё and ё to Windows-1251 at
// compile time; anything else does not compile.
consteval Word win1251(const char *utf8)
{
    Word w{};
    std::size_t n = 0;
    for (std::size_t i = 0; utf8[i] != 0;) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        unsigned code;
        if (c < 0x80) {
            code = c;
            i += 1;
        } else if ((c & 0xE0) == 0xC0) {
            code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            i += 2;
        } else {
            throw "only ASCII and Russian letters";
        }
        unsigned char out;
        if (code < 0x80)
            out = static_cast<unsigned char>(code);
        else if (code >= 0x410 && code <= 0x44F)
            out = static_cast<unsigned char>(code - 0x410 + 0xC0);
        else if (code == 0x401)
            out = 0xA8;
        else if (code == 0x451)
            out = 0xB8;
        else
            throw "only ASCII and Russian letters";
        if (n + 1 >= sizeof w.s)
            throw "word too long";
        w.s[n++] = static_cast<char>(out);
    }
    w.s[n] = 0;
    w.len = static_cast<unsigned char>(n);
    return w;
}

}  // namespace halvex
