// The library body: per-thread buffers, descriptor results and the number
// text used by g_s_float2str.
#include "halvex_internal.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace halvex {

ThreadBuffers &threadBuffers()
{
    static thread_local ThreadBuffers buffers;
    return buffers;
}

namespace {

PARAMDSC *fill(DescResult &r, unsigned char dtype, unsigned short length, short subType, void *address)
{
    r.dsc.dsc_dtype = dtype;
    r.dsc.dsc_scale = 0;
    r.dsc.dsc_length = length;
    r.dsc.dsc_sub_type = subType;
    r.dsc.dsc_flags = 0;
    r.dsc.dsc_address = static_cast<ISC_UCHAR *>(address);
    return &r.dsc;
}

// Text type of Windows-1251 with its default collation.
constexpr short kTextTypeWin1251 = 52;

}  // namespace

PARAMDSC *descLong(DescResult &r, ISC_LONG v)
{
    r.v.l = v;
    return fill(r, dtype_long, sizeof(ISC_LONG), 0, &r.v.l);
}

PARAMDSC *descShort(DescResult &r, ISC_SHORT v)
{
    r.v.s = v;
    return fill(r, dtype_short, sizeof(ISC_SHORT), 0, &r.v.s);
}

PARAMDSC *descTimestamp(DescResult &r, const ISC_TIMESTAMP &v)
{
    r.v.ts = v;
    return fill(r, dtype_timestamp, sizeof(ISC_TIMESTAMP), 0, &r.v.ts);
}

PARAMDSC *descError(DescResult &r, const char *text, std::size_t len)
{
    if (len >= sizeof r.text)
        len = sizeof r.text - 1;
    std::memcpy(r.text, text, len);
    r.text[len] = 0;
    return fill(r, dtype_text, static_cast<unsigned short>(len), kTextTypeWin1251, r.text);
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
    char raw[400];
    std::snprintf(raw, sizeof raw, "%.*f", kDecimals, std::fabs(x));
    const char *dot = std::strchr(raw, '.');
    std::string digits(raw, static_cast<std::size_t>(dot - raw));
    int point = static_cast<int>(digits.size());
    digits.append(dot + 1);
    const bool intIsZero = point == 1 && digits[0] == '0';
    // Two decimals, but no more than 15 significant digits.
    const int keepDecimals = intIsZero ? 2 : std::min(2, 15 - point);
    const int keep = point + keepDecimals;  // digits kept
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
    if (static_cast<int>(digits.size()) < point)
        digits.append(point - digits.size(), '0');
    std::string intPart = digits.substr(0, point);
    std::string frac = digits.substr(point);
    frac.resize(2, '0');
    const std::size_t firstNonZero = intPart.find_first_not_of('0');
    intPart = firstNonZero == std::string::npos ? "0" : intPart.substr(firstNonZero);
    const bool zero = intPart == "0" && frac == "00";

    std::string text;
    if (x < 0 && !zero)
        text += '-';
    for (std::size_t i = 0; i < intPart.size(); ++i) {
        if (i > 0 && (intPart.size() - i) % 3 == 0)
            text += ' ';
        text += intPart[i];
    }
    text += ',';
    text += frac;

    if (text.size() + 1 > space || text.size() > 31) {
        // Exponent form: up to 15 significant digits, trailing zeros dropped.
        char e[64];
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
