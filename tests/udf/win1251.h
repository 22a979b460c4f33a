// Windows-1251 <-> UTF-8 for the tests of the server module (iconv).
#pragma once

#include <iconv.h>

#include <stdexcept>
#include <string>

namespace halvextest {

inline std::string convert(const std::string &in, const char *to, const char *from)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("iconv_open");
    std::string out(in.size() * 4 + 4, '\0');
    char *src = const_cast<char *>(in.data());
    size_t srcLeft = in.size();
    char *dst = out.data();
    size_t dstLeft = out.size();
    const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1))
        throw std::runtime_error("iconv: text not convertible");
    out.resize(out.size() - dstLeft);
    return out;
}

// UTF-8 source text -> Windows-1251 bytes.
inline std::string cp(const std::string &utf8) { return convert(utf8, "CP1251", "UTF-8"); }
// Windows-1251 bytes -> UTF-8 (for readable test failures and comparisons).
inline std::string utf(const std::string &win) { return convert(win, "UTF-8", "CP1251"); }

}  // namespace halvextest
