/*
 * Builds a one-line description of the machine by trying a DMI file, then the device tree, then
 * uname, and reads environment variables as views. A file that cannot be opened reads as an empty
 * line, so it falls through to the next source.
 */
#include "platform/SystemInfo.h"

#include <cstdlib>
#include <fstream>
#include <sys/utsname.h>

namespace tolvo {

namespace {

constexpr size_t MaxOemText = 255;

// The first line of a small text file, without trailing NULs or blanks.
std::string FirstLine(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::getline(in, line, '\n');
    while (!line.empty() && (line.back() == '\0' || line.back() == ' ' || line.back() == '\r' || line.back() == '\t'))
        line.pop_back();
    return line;
}

} // namespace

std::string OemText()
{
    std::string text = FirstLine("/sys/class/dmi/id/product_name");
    if (text.empty() || text == "To Be Filled By O.E.M.")
        text = FirstLine("/proc/device-tree/model");
    if (text.empty()) {
        utsname names {};
        if (::uname(&names) == 0)
            text = std::string(names.sysname) + " " + names.release + " " + names.machine;
    }
    if (text.size() > MaxOemText) {
        // text[cut] is the first byte dropped. If a two-byte character sits at 254 and 255,
        // text[255] is a continuation byte and the cut moves back to 254.
        size_t cut = MaxOemText;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut; // never end inside a UTF-8 sequence
        text.resize(cut);
    }
    return text;
}

std::string_view Env(const char* name)
{
    const char* value = std::getenv(name);
    // A string_view must not be built from a null pointer; an unset variable thus looks the same
    // as an empty one.
    return value != nullptr ? std::string_view(value) : std::string_view();
}

bool HasDesktop() { return !Env("DISPLAY").empty() || !Env("WAYLAND_DISPLAY").empty(); }

} // namespace tolvo
