// A strict UTF-8 decode, for the tests that check a whole page or SVG.
#ifndef SEGSCOPE_TESTS_VIEW_UTF8_CHECK_H
#define SEGSCOPE_TESTS_VIEW_UTF8_CHECK_H

#include <cstdint>
#include <string>
#include <string_view>

// The offset of the first byte that does not start a valid UTF-8 sequence (shortest form, no
// surrogate, at most U+10FFFF), or npos when the whole text is valid.
inline size_t invalid_utf8_at(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t len = 0;
        uint32_t cp = 0, min = 0;
        if (c < 0x80)
            len = 1, cp = c;
        else if (c >= 0xc2 && c <= 0xdf)
            len = 2, cp = c & 0x1f, min = 0x80;
        else if (c >= 0xe0 && c <= 0xef)
            len = 3, cp = c & 0x0f, min = 0x800;
        else if (c >= 0xf0 && c <= 0xf4)
            len = 4, cp = c & 0x07, min = 0x10000;
        else
            return i;
        if (s.size() - i < len)
            return i;
        for (size_t k = 1; k < len; ++k) {
            auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xc0) != 0x80)
                return i;
            cp = (cp << 6) | (b & 0x3f);
        }
        if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return i;
        i += len;
    }
    return std::string_view::npos;
}

// The bytes around an offset, for a failure message.
inline std::string around(std::string_view s, size_t at)
{
    size_t from = at < 40 ? 0 : at - 40;
    return std::string(s.substr(from, 80));
}

#endif
