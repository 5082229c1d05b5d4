/*
 * Expands a format string into a bounded UTF-16 buffer in one pass. FormatWideArgs parses each
 * directive into a Directive, takes the next argument and passes both to PutNumber or PutText,
 * which meet in PutPadded for the padding. All output goes through one Writer, which enforces the
 * capacity, so the formatting code never checks for room itself.
 */
#include "platform/WideFormat.h"

#include "platform/Unicode.h"

#include <algorithm>

namespace tolvo {

namespace {

struct Directive {
    bool left = false;
    bool zero = false;
    bool plus = false;
    bool space = false;
    size_t width = 0;
    int precision = -1;
};

// Appends to a bounded buffer, refusing to split a surrogate pair at the cut.
class Writer {
public:
    Writer(char16_t* out, size_t capacity)
        : out_(out)
        , limit_(capacity > 0 ? capacity - 1 : 0)
    {
    }
    void Put(char16_t c)
    {
        // The first refused unit closes the writer for good, so the result is always a plain
        // prefix of the full text.
        if (full_ || length_ >= limit_) {
            full_ = true;
            return;
        }
        out_[length_++] = c;
    }
    void Put(std::u16string_view text)
    {
        for (char16_t c : text)
            Put(c);
    }
    void Repeat(char16_t c, size_t count)
    {
        for (size_t k = 0; k < count && !full_; ++k)
            Put(c);
    }
    size_t Finish()
    {
        // Only a cut text is trimmed; a high surrogate that ends a text which fitted stays as it
        // was given.
        if (full_ && length_ > 0 && IsHighSurrogate(out_[length_ - 1]))
            --length_; // a high surrogate whose pair was cut off
        return length_;
    }

private:
    char16_t* out_;
    size_t limit_;
    size_t length_ = 0;
    bool full_ = false;
};

size_t Digits(uint64_t value, unsigned base, bool upper, char16_t* digits)
{
    const char16_t* set = upper ? u"0123456789ABCDEF" : u"0123456789abcdef";
    size_t n = 0;
    // Runs at least once, so 0 yields the digit "0". Digits come out lowest first and are then
    // reversed.
    do {
        digits[n++] = set[value % base];
        value /= base;
    } while (value != 0);
    std::reverse(digits, digits + n);
    return n;
}

// Space padding goes before the sign, zero padding after it: width 8 with the zero flag turns -42
// into "-0000042". A precision or left alignment switches the zero flag off, so width 8 and
// precision 5 give two spaces and then "-00042".
void PutPadded(
    Writer& w, const Directive& directive, std::u16string_view sign, std::u16string_view body, size_t leadingZeros)
{
    const size_t length = sign.size() + leadingZeros + body.size();
    const size_t pad = directive.width > length ? directive.width - length : 0;
    if (!directive.left && !(directive.zero && directive.precision < 0))
        w.Repeat(u' ', pad);
    w.Put(sign);
    if (!directive.left && directive.zero && directive.precision < 0)
        w.Repeat(u'0', pad);
    w.Repeat(u'0', leadingZeros);
    w.Put(body);
    if (directive.left)
        w.Repeat(u' ', pad);
}

void PutNumber(Writer& w, const Directive& directive, char16_t conversion, const FormatArg& arg)
{
    bool negative = false;
    uint64_t magnitude = 0;
    const bool isSigned = conversion == u'd' || conversion == u'i';
    if (arg.kind == FormatArg::Kind::Signed) {
        if (isSigned) {
            negative = arg.i < 0;
            // Negating in unsigned arithmetic also works for INT64_MIN, whose magnitude does not
            // fit in int64_t.
            magnitude = negative ? 0 - static_cast<uint64_t>(arg.i) : static_cast<uint64_t>(arg.i);
        } else {
            // So -1 prints as ffffffff with %x; a value outside the 32-bit ranges keeps all its 64
            // bits.
            magnitude = static_cast<uint32_t>(arg.i); // as a 32-bit unsigned, like the C library
            if (arg.i < INT32_MIN || arg.i > UINT32_MAX)
                magnitude = static_cast<uint64_t>(arg.i);
        }
    } else {
        magnitude = arg.u;
    }
    // The largest 64-bit value takes 20 decimal or 16 hexadecimal digits, so 24 units are enough.
    char16_t digits[24];
    const unsigned base = (conversion == u'x' || conversion == u'X') ? 16 : 10;
    const size_t n = Digits(magnitude, base, conversion == u'X', digits);
    std::u16string_view sign;
    if (negative)
        sign = u"-";
    else if (isSigned && directive.plus)
        sign = u"+";
    else if (isSigned && directive.space)
        sign = u" ";
    // Precision 5 with the digits "42" adds 3 zeros. A precision of 0 adds none, and the value 0
    // still prints its digit.
    const size_t zeros = directive.precision > 0 && static_cast<size_t>(directive.precision) > n
        ? static_cast<size_t>(directive.precision) - n
        : 0;
    PutPadded(w, directive, sign, std::u16string_view(digits, n), zeros);
}

void PutText(Writer& w, const Directive& directive, const FormatArg& arg)
{
    std::u16string_view text = arg.text;
    if (directive.precision >= 0)
        text = text.substr(0, CutUnits(text, static_cast<size_t>(directive.precision)));
    Directive plain = directive;
    // Text is padded with spaces only; with the flag left on, PutPadded would fill with zeros when
    // no precision is given.
    plain.zero = false;
    PutPadded(w, plain, {}, text, 0);
}

} // namespace

size_t CutUnits(std::u16string_view text, size_t maxUnits)
{
    if (text.size() <= maxUnits)
        return text.size();
    size_t cut = maxUnits;
    // Reading text[cut] is in range because the text is longer than maxUnits here. Cutting between
    // the halves of a pair gives up one more unit, so the result may be maxUnits - 1.
    if (cut > 0 && IsHighSurrogate(text[cut - 1]) && IsLowSurrogate(text[cut]))
        --cut;
    return cut;
}

size_t FormatWideArgs(char16_t* out, size_t capacity, std::u16string_view format, std::span<const FormatArg> args)
{
    if (capacity == 0)
        return 0;
    Writer w(out, capacity);
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        const char16_t c = format[i];
        if (c != u'%') {
            w.Put(c);
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == u'%') {
            w.Put(u'%');
            ++i;
            continue;
        }
        Directive directive;
        size_t j = i + 1;
        for (; j < format.size(); ++j) {
            const char16_t f = format[j];
            if (f == u'-')
                directive.left = true;
            else if (f == u'0')
                directive.zero = true;
            else if (f == u'+')
                directive.plus = true;
            else if (f == u' ')
                directive.space = true;
            else
                break;
        }
        for (; j < format.size() && format[j] >= u'0' && format[j] <= u'9'; ++j)
            directive.width = std::min<size_t>(directive.width * 10 + (format[j] - u'0'), 512);
        if (j < format.size() && format[j] == u'.') {
            // A dot without digits means precision 0, which for %s prints no text at all; -1
            // stands for no precision given.
            directive.precision = 0;
            for (++j; j < format.size() && format[j] >= u'0' && format[j] <= u'9'; ++j)
                directive.precision = std::min(directive.precision * 10 + (format[j] - u'0'), 512);
        }
        while (j < format.size() && (format[j] == u'l' || format[j] == u'h' || format[j] == u'z'))
            ++j; // length modifiers carry no meaning with typed arguments
        if (j >= format.size())
            break; // a lone '%' at the end prints nothing
        const char16_t conversion = format[j];
        // Moves past the whole directive before the argument check, so a directive without an
        // argument vanishes instead of being copied as text.
        i = j;
        if (next >= args.size())
            continue;
        const FormatArg& arg = args[next++];
        switch (conversion) {
        case u'd':
        case u'i':
        case u'u':
        case u'x':
        case u'X':
            if (arg.kind == FormatArg::Kind::Text)
                PutText(w, directive, arg);
            else
                PutNumber(w, directive, conversion, arg);
            break;
        case u'c':
            // Width and flags have no effect on %c, and a text argument is used up without
            // printing.
            if (arg.kind != FormatArg::Kind::Text)
                w.Put(
                    static_cast<char16_t>(arg.kind == FormatArg::Kind::Signed ? static_cast<uint64_t>(arg.i) : arg.u));
            break;
        case u's':
        case u'S':
            if (arg.kind == FormatArg::Kind::Text)
                PutText(w, directive, arg);
            else
                PutNumber(w, directive, arg.kind == FormatArg::Kind::Signed ? u'd' : u'u', arg);
            break;
        default:
            break; // unknown conversion: its argument is consumed, nothing printed
        }
    }
    const size_t length = w.Finish();
    // Finish returns at most capacity - 1, so the terminator fits; it overwrites a surrogate that
    // Finish dropped.
    out[length] = u'\0';
    return length;
}

} // namespace tolvo
