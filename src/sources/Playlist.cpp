/*
 * Reads playlists and picks the address to play. PlaylistKindOf chooses the parser from the name,
 * PlaylistEntries splits the text into lines and collects the entries as written, and
 * FirstPlaylistEntry returns the first that Resolve can turn into an http(s) address.
 * FetchPlaylist is the separate download step, done through the network module. Nothing is kept
 * between calls.
 */
#include "sources/Playlist.h"

#include "platform/CodePage.h"
#include "sources/IcyMetadata.h"
#include "sources/NetModule.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <memory>
#include <vector>

namespace tolvo {

namespace {

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix)
{
    return text.size() >= prefix.size()
        && std::equal(
            prefix.begin(), prefix.end(), text.begin(), [](char16_t a, char16_t b) { return Lower(a) == Lower(b); });
}

bool EndsWithNoCase(std::u16string_view text, std::u16string_view suffix)
{
    return text.size() >= suffix.size() && StartsWithNoCase(text.substr(text.size() - suffix.size()), suffix);
}

std::string_view Trim(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The lines are views into text, which must outlive them. A "\r\n" pair yields an extra empty
// line, harmless because both entry readers skip empty lines.
std::vector<std::string_view> Lines(std::string_view text)
{
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find_first_of("\r\n");
        lines.push_back(Trim(text.substr(0, end)));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The scheme and authority of a URL ("http://host:port"), or empty.
std::u16string_view Origin(std::u16string_view url)
{
    const size_t scheme = url.find(u"://");
    if (scheme == std::u16string_view::npos)
        return {};
    return url.substr(0, url.find_first_of(u"/?#", scheme + 3));
}

// An entry as an http(s) address: absolute as written (the scheme in lower
// case), relative against `base`; empty when it is neither.
std::u16string Resolve(std::u16string entry, std::u16string_view base)
{
    for (std::u16string_view scheme : { u"http://", u"https://" }) {
        if (StartsWithNoCase(entry, scheme)) {
            std::transform(
                entry.begin(), entry.begin() + static_cast<std::ptrdiff_t>(scheme.size()), entry.begin(), Lower);
            return entry;
        }
    }
    const std::u16string_view origin = Origin(base);
    // Entries with another scheme or a backslash resolve to nothing, and so does every relative
    // entry when the base is not a URL, such as a local playlist file.
    if (entry.find(u"://") != std::u16string::npos || origin.empty() || entry.find(u'\\') != std::u16string::npos)
        return {};
    if (entry.starts_with(u"//"))
        return std::u16string(base.substr(0, base.find(u"://") + 1)) + entry;
    if (entry.starts_with(u'/'))
        return std::u16string(origin) + entry;
    std::u16string_view directory = base.substr(0, base.find_first_of(u"?#"));
    directory = directory.size() > origin.size() ? directory.substr(0, directory.rfind(u'/') + 1) : origin;
    std::u16string resolved(directory);
    if (!resolved.ends_with(u'/'))
        resolved.push_back(u'/');
    return resolved + entry;
}

std::u16string Wide(std::string_view text) { return NetworkTextToWide(text.data(), text.size(), MaxPlaylistBytes); }

// The number of a "FileN" key, or -1.
long PlsEntryNumber(std::string_view key)
{
    // The size test asks for at least one character after "file", so a bare "File" is no entry,
    // while "FILE12" gives 12.
    if (key.size() < 5 || !std::equal(key.begin(), key.begin() + 4, "file", [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        }))
        return -1;
    long number = 0;
    for (char c : key.substr(4)) {
        if (c < '0' || c > '9' || number > INT_MAX / 10)
            return -1;
        number = number * 10 + (c - '0');
    }
    return number;
}

std::vector<std::u16string> PlsEntries(const std::vector<std::string_view>& lines)
{
    std::vector<std::pair<long, std::u16string>> numbered;
    for (std::string_view line : lines) {
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        const long number = PlsEntryNumber(Trim(line.substr(0, equals)));
        const std::string_view value = Trim(line.substr(equals + 1));
        std::u16string entry = number >= 0 ? Wide(value) : std::u16string();
        if (!entry.empty()) // (a zero byte ends the text: it may leave nothing)
            numbered.emplace_back(number, std::move(entry));
    }
    // Entries play by their number, not their place in the file: File2 written before File1 comes
    // after it. The stable sort keeps file order among equal numbers, and duplicates all stay.
    std::stable_sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::u16string> entries;
    for (auto& [number, entry] : numbered)
        entries.push_back(std::move(entry));
    return entries;
}

std::vector<std::u16string> M3uEntries(const std::vector<std::string_view>& lines)
{
    std::vector<std::u16string> entries;
    // These tags mark an HLS playlist, whose lines are media segments or further playlists, not
    // stations, so one such tag empties the whole result.
    if (std::any_of(lines.begin(), lines.end(), [](std::string_view line) { return line.starts_with("#EXT-X-"); }))
        return entries;
    for (std::string_view line : lines) {
        std::u16string entry = line.starts_with('#') ? std::u16string() : Wide(line);
        if (!entry.empty())
            entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace

PlaylistKind PlaylistKindOf(std::u16string_view nameOrUrl)
{
    std::u16string_view path = nameOrUrl;
    if (path.find(u"://") != std::u16string_view::npos)
        path = path.substr(0, path.find_first_of(u"?#"));
    if (EndsWithNoCase(path, u".pls"))
        return PlaylistKind::Pls;
    if (EndsWithNoCase(path, u".m3u") || EndsWithNoCase(path, u".m3u8"))
        return PlaylistKind::M3u;
    return PlaylistKind::None;
}

std::vector<std::u16string> PlaylistEntries(std::string_view text, PlaylistKind kind)
{
    const std::vector<std::string_view> lines = Lines(text.substr(0, std::min(text.size(), MaxPlaylistBytes)));
    switch (kind) {
    case PlaylistKind::Pls:
        return PlsEntries(lines);
    case PlaylistKind::M3u:
        return M3uEntries(lines);
    case PlaylistKind::None:
        break;
    }
    return {};
}

bool FirstPlaylistEntry(std::string_view text, PlaylistKind kind, std::u16string_view base, std::u16string& entry)
{
    // Entries that do not resolve are passed over; if none does, entry keeps its old value.
    for (const std::u16string& written : PlaylistEntries(text, kind)) {
        std::u16string url = Resolve(written, base);
        if (!url.empty()) {
            entry = std::move(url);
            return true;
        }
    }
    return false;
}

bool FetchPlaylist(const std::u16string& url, std::string& text, const std::atomic<bool>* abort)
{
    text.clear();
    char bytes[1024];
    const AnsiConversion conversion = WideToAnsi(url.c_str(), bytes, sizeof bytes);
    // An address with a character lost or its end cut off would name something else, so it is
    // refused before the network module is even loaded. text is already empty by then.
    if (conversion.unmappable != 0 || conversion.truncated)
        return false;
    const net::Module* module = net::LoadModule();
    return module != nullptr && module->fetch(bytes, MaxPlaylistBytes, abort, text);
}

} // namespace tolvo
