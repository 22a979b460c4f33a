/*
 * Builds the Windows-1251 case and sort tables at compile time from the pair and alphabet lists,
 * then exports them as the plain arrays kUpper, kLower and kCollate. makeCollate reads kUpperArr,
 * so the upper table must exist first, and both cases of a letter share one weight. In the case
 * tables, a byte that no rule covers maps to itself.
 */
#include "codepage.h"

#include <array>

namespace halvex {
namespace {

// Upper / lower case pairs of Windows-1251 outside A-Z and А-Я.
constexpr unsigned char kPairs[][2] = {
    {0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D}, {0x8E, 0x9E},
    {0x8F, 0x9F}, {0xA1, 0xA2}, {0xA3, 0xBC}, {0xA5, 0xB4}, {0xA8, 0xB8}, {0xAA, 0xBA},
    {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE},
};

// Cyrillic capitals of the code page in alphabet order.
constexpr unsigned char kCyrillicOrder[] = {
    0xC0, 0xC1, 0xC2, 0xC3, 0xA5, 0xC4, 0x80, 0x81, 0xC5, 0xA8, 0xAA, 0xC6, 0xC7, 0xBD, 0xC8, 0xB2,
    0xAF, 0xC9, 0xA3, 0xCA, 0xCB, 0x8A, 0xCC, 0xCD, 0x8C, 0xCE, 0xCF, 0xD0, 0xD1, 0xD2, 0x8E, 0x8D,
    0xD3, 0xA1, 0xD4, 0xD5, 0xD6, 0xD7, 0x8F, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,
};

constexpr std::array<unsigned char, 256> makeUpper()
{
    std::array<unsigned char, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[i] = static_cast<unsigned char>(i);
    for (int c = 'a'; c <= 'z'; ++c)
        t[c] = static_cast<unsigned char>(c - 32);
    for (int c = 0xE0; c <= 0xFF; ++c)
        t[c] = static_cast<unsigned char>(c - 32);
    // Runs after the range loops, so a pair entry overrides whatever a range gave that byte.
    for (const auto &p : kPairs)
        t[p[1]] = p[0];
    return t;
}

constexpr std::array<unsigned char, 256> makeLower()
{
    std::array<unsigned char, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[i] = static_cast<unsigned char>(i);
    for (int c = 'A'; c <= 'Z'; ++c)
        t[c] = static_cast<unsigned char>(c + 32);
    for (int c = 0xC0; c <= 0xDF; ++c)
        t[c] = static_cast<unsigned char>(c + 32);
    for (const auto &p : kPairs)
        t[p[0]] = p[1];
    return t;
}

constexpr std::array<unsigned char, 256> kUpperArr = makeUpper();
constexpr std::array<unsigned char, 256> kLowerArr = makeLower();

constexpr std::array<unsigned short, 256> makeCollate()
{
    std::array<unsigned short, 256> t{};
    for (int i = 0; i < 256; ++i) {
        const unsigned char u = kUpperArr[i];
        unsigned short w;
        // Weights are taken from the upper-cased byte: digits get 400..409 and Latin letters
        // 500..525. Other bytes below 0x80 get 1 + byte, and the rest get 200 + byte.
        if (u >= '0' && u <= '9')
            w = static_cast<unsigned short>(400 + (u - '0'));
        else if (u >= 'A' && u <= 'Z')
            w = static_cast<unsigned short>(500 + (u - 'A'));
        else if (u < 0x80)
            w = static_cast<unsigned short>(1 + u);
        else
            w = static_cast<unsigned short>(200 + u);
        // A byte listed in kCyrillicOrder gets 600 plus its position instead, so those letters
        // sort above every other weight, in list order.
        for (unsigned k = 0; k < sizeof kCyrillicOrder; ++k)
            if (kCyrillicOrder[k] == u)
                w = static_cast<unsigned short>(600 + k);
        t[i] = w;
    }
    return t;
}

constexpr std::array<unsigned short, 256> kCollateArr = makeCollate();

}  // namespace

// R64(0) through R64(192) expand to R(0)..R(255), copying each compile-time entry into the
// exported array. R is redefined for each table, while R4 to R64 are shared.
const unsigned char kUpper[256] = {
#define R(i) kUpperArr[i]
#define R4(i) R(i), R(i + 1), R(i + 2), R(i + 3)
#define R16(i) R4(i), R4(i + 4), R4(i + 8), R4(i + 12)
#define R64(i) R16(i), R16(i + 16), R16(i + 32), R16(i + 48)
    R64(0), R64(64), R64(128), R64(192)
#undef R
};

const unsigned char kLower[256] = {
#define R(i) kLowerArr[i]
    R64(0), R64(64), R64(128), R64(192)
#undef R
};

const unsigned short kCollate[256] = {
#define R(i) kCollateArr[i]
    R64(0), R64(64), R64(128), R64(192)
#undef R
};

#undef R4
#undef R16
#undef R64

}  // namespace halvex
