#include "ui/TimeFormat.h"

namespace tolvo {

namespace {

void AppendNumber(int value, bool twoDigits, std::u16string& text)
{
    if (twoDigits || value >= 10)
        text += static_cast<char16_t>(u'0' + (value / 10) % 10);
    text += static_cast<char16_t>(u'0' + value % 10);
}

// How many times the letter at `at` repeats there, counted up to two; `end`
// is set past the whole run (a longer run counts as two).
size_t RunLength(std::u16string_view picture, size_t at, size_t& end)
{
    end = at;
    while (end < picture.size() && picture[end] == picture[at])
        ++end;
    return end - at >= 2 ? 2 : 1;
}

// Copies the quoted text that starts after the quote at `at`; returns the
// index after the closing quote (or the end).
size_t AppendQuoted(std::u16string_view picture, size_t at, std::u16string& text)
{
    size_t k = at + 1;
    while (k < picture.size()) {
        if (picture[k] != u'\'') {
            text += picture[k++];
            continue;
        }
        if (k + 1 < picture.size() && picture[k + 1] == u'\'') {
            text += u'\'';
            k += 2;
            continue;
        }
        return k + 1;
    }
    return k;
}

} // namespace

LocalTime LocalTimeOf(std::time_t moment)
{
    std::tm local {};
    ::localtime_r(&moment, &local);
    return LocalTime { local.tm_hour, local.tm_min, local.tm_sec };
}

LocalTime CurrentLocalTime() { return LocalTimeOf(std::time(nullptr)); }

bool FormatTimePicture(std::u16string_view picture, const LocalTime& time, size_t maxUnits, std::u16string& text)
{
    text.clear();
    size_t k = 0;
    while (k < picture.size()) {
        const char16_t c = picture[k];
        size_t end = k;
        switch (c) {
        case u'h':
            AppendNumber(time.hour % 12 == 0 ? 12 : time.hour % 12, RunLength(picture, k, end) == 2, text);
            break;
        case u'H':
            AppendNumber(time.hour, RunLength(picture, k, end) == 2, text);
            break;
        case u'm':
            AppendNumber(time.minute, RunLength(picture, k, end) == 2, text);
            break;
        case u's':
            AppendNumber(time.second, RunLength(picture, k, end) == 2, text);
            break;
        case u't':
            text += time.hour < 12 ? u'A' : u'P';
            if (RunLength(picture, k, end) == 2)
                text += u'M';
            break;
        case u'\'':
            end = AppendQuoted(picture, k, text);
            break;
        default:
            text += c;
            end = k + 1;
            break;
        }
        k = end;
        if (text.size() > maxUnits) {
            text.clear();
            return false;
        }
    }
    return true;
}

} // namespace tolvo
