#pragma once
// printf-style formatting of UTF-16 text into a caller's fixed buffer, with
// type-safe arguments (no varargs): FormatWide(buffer, u"<%s> %d", path, n).
//
// Conversions: %d %i (signed), %u, %x %X (unsigned), %c (one unit), %s %S (text),
// %% ; flags '-', '0', '+', ' '; a width; a precision for %s (most units) and
// for numbers (least digits). An argument of the wrong kind is converted
// (a number for %s prints its digits, text for %d prints as %s); a missing
// argument prints nothing. The result is cut to fit, never splitting a
// surrogate pair, and always terminated. No allocation. Any thread.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace tolvo {

struct FormatArg {
    enum class Kind { Signed, Unsigned, Text } kind;
    int64_t i = 0;
    uint64_t u = 0;
    std::u16string_view text;

    template <typename T>
    requires std::is_integral_v<T> || std::is_enum_v<T> FormatArg(T value) // NOLINT: implicit on purpose
    {
        if constexpr (std::is_enum_v<T>) {
            kind = Kind::Signed;
            i = static_cast<int64_t>(value);
        } else if constexpr (std::is_same_v<T, char16_t>) {
            kind = Kind::Unsigned;
            u = value;
        } else if constexpr (std::is_signed_v<T>) {
            kind = Kind::Signed;
            i = value;
        } else {
            kind = Kind::Unsigned;
            u = value;
        }
    }
    FormatArg(std::u16string_view value)
        : kind(Kind::Text)
        , text(value)
    {
    }
    FormatArg(const std::u16string& value)
        : kind(Kind::Text)
        , text(value)
    {
    }
    FormatArg(const char16_t* value)
        : kind(Kind::Text)
        , text(value != nullptr ? value : u"(null)")
    {
    }
};

// Writes at most capacity - 1 units and a terminator; returns the units
// written (without the terminator). capacity 0 writes nothing.
size_t FormatWideArgs(char16_t* out, size_t capacity, std::u16string_view format, std::span<const FormatArg> args);

template <size_t N, typename... Args>
size_t FormatWide(char16_t (&out)[N], std::u16string_view format, const Args&... args)
{
    const FormatArg list[] = { FormatArg(args)..., FormatArg(0) };
    return FormatWideArgs(out, N, format, std::span<const FormatArg>(list, sizeof...(Args)));
}

template <typename... Args>
std::u16string FormatWideString(size_t maxUnits, std::u16string_view format, const Args&... args)
{
    std::u16string out(maxUnits + 1, u'\0');
    const FormatArg list[] = { FormatArg(args)..., FormatArg(0) };
    out.resize(FormatWideArgs(out.data(), out.size(), format, std::span<const FormatArg>(list, sizeof...(Args))));
    return out;
}

// The number of units of `text` that fit in `maxUnits` without splitting a
// surrogate pair.
size_t CutUnits(std::u16string_view text, size_t maxUnits);

} // namespace tolvo
