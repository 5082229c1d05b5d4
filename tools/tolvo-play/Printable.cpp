/*
 * Copies text by UTF-16 units and spells out the control ones as escapes; UTF-8 input is decoded
 * first and takes the same path.
 */
#include "Printable.h"

#include "platform/Unicode.h"

#include <cstdio>

namespace tolvo::play {

std::string PrintableText(std::u16string_view text)
{
    std::u16string escaped;
    escaped.reserve(text.size());
    // Surrogates lie outside the escaped ranges, so characters beyond U+FFFF pass through intact.
    for (const char16_t unit : text) {
        const bool c0 = unit < 0x20 || unit == 0x7F;
        const bool c1 = unit >= 0x80 && unit <= 0x9F;
        if (!c0 && !c1 && unit != 0x2028 && unit != 0x2029) {
            escaped.push_back(unit);
            continue;
        }
        char code[8];
        if (unit == u'\n')
            std::snprintf(code, sizeof code, "\\n");
        else if (unit == u'\r')
            std::snprintf(code, sizeof code, "\\r");
        else if (unit == u'\t')
            std::snprintf(code, sizeof code, "\\t");
        else if (c0)
            std::snprintf(code, sizeof code, "\\x%02X", unsigned(unit));
        else
            std::snprintf(code, sizeof code, "\\u%04X", unsigned(unit));
        for (const char* p = code; *p != 0; ++p)
            escaped.push_back(char16_t(*p));
    }
    return ToUtf8(escaped);
}

// Decoding first lets a C1 character, two bytes in UTF-8, be tested as one unit.
std::string PrintableText(std::string_view utf8) { return PrintableText(FromUtf8(utf8)); }

} // namespace tolvo::play
