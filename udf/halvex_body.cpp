// The library body: per-thread buffers and the number
// text used by g_s_float2str.
#include "halvex_internal.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace halvex {

// Returns the calling thread's own set of result buffers. The set is created on the thread's first
// call and lives as long as the thread, so a pointer handed back stays valid until the same thread
// calls the same function again.
ThreadBuffers &threadBuffers()
{
    static thread_local ThreadBuffers buffers;
    return buffers;
}

void formatNumber(double x, char *out, std::size_t space)
{
    if (std::isnan(x)) {
        copyBounded(out, space, "NAN");
        return;
    }
    if (std::isinf(x)) {
        copyBounded(out, space, x > 0 ? "INF" : "-INF");
        return;
    }
    // The exact decimal expansion of |x| (80 decimals cover every fraction a
    // double below 1e21 can carry beyond the rounding place).
    static constexpr int kDecimals = 80;
    // Room for up to 309 integer digits, the point and 80 decimals, which is the longest text that
    // %.80f can give for any finite double.
    char raw[400];
    std::snprintf(raw, sizeof raw, "%.*f", kDecimals, std::fabs(x));
    const char *dot = std::strchr(raw, '.');
    // digits holds the integer digits followed by every decimal. point is the count of integer
    // digits, and so the index where the fraction starts.
    std::string digits(raw, static_cast<std::size_t>(dot - raw));
    int point = static_cast<int>(digits.size());
    digits.append(dot + 1);
    const bool intIsZero = point == 1 && digits[0] == '0';
    // Two decimals, but no more than 15 significant digits.
    const int keepDecimals = intIsZero ? 2 : std::min(2, 15 - point);
    const int keep = point + keepDecimals;  // digits kept
    // Round half up on the decimal digits. For 9.999 the digits are 9999…, and the fourth is 9, so
    // the carry turns 999 into 000 and then inserts a 1 with point 2, which gives 10,00.
    if (keep < static_cast<int>(digits.size())) {
        bool carry = digits[keep] >= '5';
        digits.resize(keep);
        for (int i = keep - 1; carry && i >= 0; --i) {
            if (digits[i] == '9') {
                digits[i] = '0';
            } else {
                ++digits[i];
                carry = false;
            }
        }
        if (carry) {
            digits.insert(digits.begin(), '1');
            ++point;
        }
    }
    // When the rounding cut into the integer part, zeros take the place of the dropped digits:
    // 12345678901234567 keeps 15 digits and ends in 00.
    if (static_cast<int>(digits.size()) < point)
        digits.append(point - digits.size(), '0');
    std::string intPart = digits.substr(0, point);
    std::string frac = digits.substr(point);
    frac.resize(2, '0');
    const std::size_t firstNonZero = intPart.find_first_not_of('0');
    // Leading zeros go away, and an integer part made only of zeros becomes a single 0.
    intPart = firstNonZero == std::string::npos ? "0" : intPart.substr(firstNonZero);
    // A negative value that rounds to 0,00, such as -0.001, gets no minus sign.
    const bool zero = intPart == "0" && frac == "00";

    std::string text;
    if (x < 0 && !zero)
        text += '-';
    // A space goes in before each group of three integer digits counted from the right, so
    // 1234.567 becomes 1 234,57.
    for (std::size_t i = 0; i < intPart.size(); ++i) {
        if (i > 0 && (intPart.size() - i) % 3 == 0)
            text += ' ';
        text += intPart[i];
    }
    text += ',';
    text += frac;

    // Over 31 characters the text could never fit the 32-byte float buffer. Either way the value
    // is rewritten in exponent form.
    if (text.size() + 1 > space || text.size() > 31) {
        // Exponent form: up to 15 significant digits, trailing zeros dropped.
        char e[64];
        // One digit before the point and 14 after give 15 significant digits, matching the fixed
        // form's limit.
        std::snprintf(e, sizeof e, "%.14E", x);
        std::string s(e);
        const std::size_t ePos = s.find('E');
        std::string mant = s.substr(0, ePos);
        const int exponent = std::atoi(s.c_str() + ePos + 1);
        while (!mant.empty() && mant.back() == '0')
            mant.pop_back();
        if (!mant.empty() && mant.back() == '.')
            mant.pop_back();
        for (char &c : mant)
            if (c == '.')
                c = ',';
        text = mant + "E" + std::to_string(exponent);
    }
    copyBounded(out, space, text.c_str());
}

}  // namespace halvex
