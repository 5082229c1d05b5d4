#pragma once
// The local time of day and its text by a time picture, as the clock of the
// status bar shows it (picture "H':'mm" gives "9:05").
//
// Picture elements (case matters; a run of more than two letters counts as
// two):
//   h, hh   hour 1..12, without / with a leading zero
//   H, HH   hour 0..23, without / with a leading zero
//   m, mm   minute;  s, ss  second (the same way)
//   t, tt   "A"/"P", "AM"/"PM"
//   'text'  the text as it stands ('' inside it is one quote); an
//           unterminated quote runs to the end
// Every other character is copied as it stands.
// Any thread.

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace tolvo {

struct LocalTime {
    int hour = 0; // 0..23
    int minute = 0; // 0..59
    int second = 0; // 0..60 (a leap second)
};

// The system's local time now (localtime_r), or of a given moment.
LocalTime CurrentLocalTime();
LocalTime LocalTimeOf(std::time_t moment);

// Formats `time` by `picture` into `text`. False, leaving `text` empty, when
// the result would be longer than maxUnits (the caller's fixed field).
bool FormatTimePicture(std::u16string_view picture, const LocalTime& time, size_t maxUnits, std::u16string& text);

} // namespace tolvo
