/*
 * Keeps named keys of typed values in memory: user keys, which are saved to one text file, and
 * machine keys, whose values come from provider callbacks at each query. Load fills the user keys
 * from the file; key handles then read and change them under the registry's mutex and mark it
 * dirty, and a flush, or closing a handle that made changes, writes the whole text to a temporary
 * file and renames it into place. A file that cannot be used is moved aside, and if that fails
 * too, saving is switched off. Methods taking a Guard expect the caller to hold the mutex already.
 */
#include "platform/Registry.h"

#include "platform/ByteOrder.h"
#include "platform/File.h"
#include "platform/Log.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tolvo {

namespace {

// The leading '#' makes Parse skip this line when the file is read back.
constexpr const char* FileHeader
    = "# Tolvo settings. Values: dword:<number>, sz:<text with %XX escapes>, hex(<type>):<bytes>.\n";

// Folds A to Z and nothing else, so the result does not depend on the locale; letters outside
// ASCII keep their case.
char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// Refuses names that the text file could not give back: a line break would split the line, ']'
// belongs to the section header, and the first '=' ends a value name. An empty value name is
// allowed, an empty key name is not.
bool IsValidName(std::u16string_view name, bool isKey)
{
    if (name.size() > MaxRegistryText)
        return false;
    if (isKey && name.empty())
        return false;
    for (char16_t c : name)
        if (c < 0x20 || c == 0x7F || (isKey && c == u']') || (!isKey && c == u'='))
            return false;
    // A value line is trimmed when read, so a name may not start or end with a blank.
    if (!isKey && !name.empty()
        && (name[0] == u'[' || name[0] == u'#' || name[0] == u';' || name[0] == u' ' || name.back() == u' '))
        return false;
    // The file is UTF-8, so a name without a UTF-8 form could not be saved.
    std::string utf8;
    return TryToUtf8(name, utf8);
}

std::string Trimmed(std::string_view text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return std::string(text.substr(begin, end - begin));
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads decimal, or hexadecimal after "0x"; "0x" alone stays decimal and fails at the 'x'. On
// failure value may already hold part of the number, so callers use it only after true.
bool ParseNumber(std::string_view text, uint64_t limit, uint64_t& value)
{
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty() || text.size() > 20)
        return false;
    value = 0;
    for (char c : text) {
        // HexDigit serves both bases: 'a' gives 10, which the base check refuses in a decimal
        // number.
        const int digit = HexDigit(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= base)
            return false;
        value = value * base + static_cast<unsigned>(digit);
        // Testing after each digit keeps the running value within the limit, so with the 32-bit
        // limit used here the next multiplication by 16 still fits in 64 bits.
        if (value > limit)
            return false;
    }
    return true;
}

// The REG_SZ bytes of a text (UTF-16 LE with its terminator).
std::vector<uint8_t> StringBytes(std::u16string_view text)
{
    std::vector<uint8_t> data;
    data.reserve((text.size() + 1) * 2);
    // The low byte goes first whatever the host's byte order: "A" becomes 41 00 00 00 in
    // hexadecimal, the last two being the terminator.
    for (char16_t c : text) {
        data.push_back(static_cast<uint8_t>(c & 0xFF));
        data.push_back(static_cast<uint8_t>(c >> 8));
    }
    data.push_back(0);
    data.push_back(0);
    return data;
}

// The text of well-formed REG_SZ bytes: even, terminated once at the end.
bool StringFromBytes(const std::vector<uint8_t>& data, std::u16string& text)
{
    if (data.size() < 2 || data.size() % 2 != 0)
        return false;
    text.clear();
    // The loop stops before the last unit, so a zero found here lies inside the text and the data
    // is refused. FormatValue then writes such data as hex, which keeps its bytes.
    for (size_t k = 0; k + 2 < data.size(); k += 2) {
        const auto c = static_cast<char16_t>(data[k] | (data[k + 1] << 8));
        if (c == 0)
            return false;
        text += c;
    }
    return data[data.size() - 2] == 0 && data[data.size() - 1] == 0;
}

// Escapes '%', control characters and the blanks at the end, which a line
// loses when it is read back.
std::string EscapeText(std::string_view utf8)
{
    static const char* const hex = "0123456789ABCDEF";
    // kept is where the trailing blanks begin. Blanks before it stay readable and those from it on
    // are escaped: "a b " becomes "a b%20".
    size_t kept = utf8.size();
    while (kept > 0 && (utf8[kept - 1] == ' ' || utf8[kept - 1] == '\t'))
        --kept;
    std::string out;
    for (size_t k = 0; k < utf8.size(); ++k) {
        const char ch = utf8[k];
        // char may be signed; without the cast, bytes from 0x80 up could be negative, pass for
        // control characters and index outside the digit table.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == '%' || k >= kept) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

bool UnescapeText(std::string_view text, std::string& out)
{
    out.clear();
    for (size_t k = 0; k < text.size(); ++k) {
        if (text[k] != '%') {
            out += text[k];
            continue;
        }
        // Both digits must exist at k + 1 and k + 2, so "%4" at the end is malformed while "%25"
        // at the end is fine.
        if (k + 2 >= text.size())
            return false;
        const int high = HexDigit(text[k + 1]);
        const int low = HexDigit(text[k + 2]);
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>(high * 16 + low);
        k += 2;
    }
    return true;
}

// One "type:value" text into a value; false for anything malformed or too big.
bool ParseValue(std::string_view text, RegistryValue& value)
{
    // The type prefix must follow the '=' directly; only a bare number may have blanks before it.
    // Blanks after "sz:" are part of the text, which is why EscapeText has to protect only those
    // at the end.
    if (text.substr(0, 6) == "dword:") {
        uint64_t number = 0;
        if (!ParseNumber(Trimmed(text.substr(6)), 0xFFFFFFFFu, number))
            return false;
        value = RegistryValue::Dword(static_cast<uint32_t>(number));
        return true;
    }
    if (text.substr(0, 3) == "sz:") {
        std::string utf8;
        std::u16string utf16;
        // An escaped "%00" can bring a NUL in here. It is refused because the stored form allows a
        // zero unit only as the terminator.
        if (!UnescapeText(text.substr(3), utf8) || !TryFromUtf8(utf8, utf16) || utf16.size() > MaxRegistryText
            || utf16.find(u'\0') != std::u16string::npos)
            return false;
        value = RegistryValue::String(utf16);
        return true;
    }
    uint64_t bare = 0;
    if (ParseNumber(Trimmed(text), 0xFFFFFFFFu, bare)) { // a hand-edited "MusicVolume=100"
        value = RegistryValue::Dword(static_cast<uint32_t>(bare));
        return true;
    }
    if (text.substr(0, 4) == "hex(") {
        const size_t close = text.find("):");
        uint64_t type = 0;
        if (close == std::string_view::npos || !ParseNumber(text.substr(4, close - 4), 0xFFFFFFFFu, type))
            return false;
        std::string_view bytes = text.substr(close + 2);
        RegistryValue result;
        result.type = static_cast<uint32_t>(type);
        // "hex(3):0a,ff" gives type 3 with the bytes 0A and FF. Nothing after the colon gives a
        // value without data, and a comma after the last byte is accepted.
        while (!bytes.empty()) {
            const size_t comma = bytes.find(',');
            const std::string item = Trimmed(bytes.substr(0, comma));
            if (item.size() != 2 || HexDigit(item[0]) < 0 || HexDigit(item[1]) < 0)
                return false;
            result.data.push_back(static_cast<uint8_t>(HexDigit(item[0]) * 16 + HexDigit(item[1])));
            if (result.data.size() > MaxRegistryBytes)
                return false;
            if (comma == std::string_view::npos)
                break;
            bytes.remove_prefix(comma + 1);
        }
        value = std::move(result);
        return true;
    }
    return false;
}

// Picks the most readable form that still gives back the same type and bytes. A REG_DWORD that is
// not four bytes long, or a REG_SZ that is not well-formed text, falls through to hex.
std::string FormatValue(const RegistryValue& value)
{
    if (value.type == REG_DWORD && value.data.size() == 4) {
        const uint32_t number = ReadLittleEndian32(value.data.data());
        return "dword:" + std::to_string(number);
    }
    std::u16string text;
    std::string utf8;
    if (value.type == REG_SZ && StringFromBytes(value.data, text) && TryToUtf8(text, utf8))
        return "sz:" + EscapeText(utf8);
    static const char* const hex = "0123456789abcdef";
    std::string out = "hex(" + std::to_string(value.type) + "):";
    for (size_t k = 0; k < value.data.size(); ++k) {
        if (k > 0)
            out += ',';
        out += hex[value.data[k] >> 4];
        out += hex[value.data[k] & 15];
    }
    return out;
}

} // namespace

RegistryValue RegistryValue::Dword(uint32_t value)
{
    return RegistryValue { REG_DWORD,
        { static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24) } };
}

RegistryValue RegistryValue::String(std::u16string_view text) { return RegistryValue { REG_SZ, StringBytes(text) }; }

// Both sides are folded, so names that differ only in ASCII case are equivalent, neither coming
// before the other. A name that is the beginning of a longer one comes first.
bool RegistryNameLess::operator()(const std::u16string& a, const std::u16string& b) const
{
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(), [](char16_t x, char16_t y) { return FoldAscii(x) < FoldAscii(y); });
}

// Saves what is still unsaved. The result is dropped here, so a failed write shows only in the
// log.
Registry::~Registry() { Flush(); }

// Starts from a clean state on each call, so user changes not yet flushed are lost; machine values
// stay. The result tells whether the file was read, was absent, was moved aside, or could be
// neither used nor moved.
RegistryLoad Registry::Load(const std::string& filePath)
{
    std::lock_guard lock(mutex_);
    filePath_ = filePath;
    setAsidePath_.clear();
    loadProblem_.clear();
    unreadableLines_.clear();
    user_.clear();
    dirty_ = false;
    writable_ = true;
    std::string text;
    int error = 0;
    if (ReadHostFile(filePath, MaxRegistryFile, text, error)) {
        if (Parse(lock, text))
            return RegistryLoad::Loaded;
    } else if (error == ENOENT) {
        // No file is the normal first start: writable_ stays true, so the first save creates it.
        return RegistryLoad::Missing;
    } else {
        loadProblem_ = error == EINVAL ? std::string("is not a regular file")
                                       : std::string("cannot be read: ") + std::strerror(error);
    }
    // Parse may have added keys before it met the bad line, and a half-read set must not be used
    // or saved.
    user_.clear();
    const std::string aside = filePath + ".corrupt";
    // rename replaces an earlier ".corrupt" file. Once it succeeds the original name is free, and
    // the next save starts a new file there.
    if (::rename(filePath.c_str(), aside.c_str()) == 0) {
        setAsidePath_ = aside;
        return RegistryLoad::SetAside;
    }
    writable_ = false; // never write over a file we could neither read nor move
    return RegistryLoad::Kept;
}

// Faults in the file as a whole, such as NUL bytes, bad UTF-8, a bad section or a line outside any
// section, fail the load and set loadProblem_. A bad name or value costs only its own line.
bool Registry::Parse(const Guard&, std::string_view text)
{
    // Some editors put this byte order mark first; left in place, it would hide the '#' or '[' of
    // the first line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    if (text.find('\0') != std::string_view::npos) {
        loadProblem_ = "holds NUL bytes";
        return false;
    }
    std::u16string check;
    if (!TryFromUtf8(text, check)) {
        loadProblem_ = "is not UTF-8 text";
        return false;
    }
    Key* current = nullptr;
    size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        // Accepts files saved with CR LF line ends, since Trimmed removes only spaces and tabs.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::string trimmed = Trimmed(line);
        // Comments are not stored, so the next save writes the file without them.
        if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';')
            continue;
        if (trimmed.front() == '[') {
            std::u16string name;
            // The test for ']' comes first: a lone "[" fails it, so the subtraction below never
            // sees a length under two.
            if (trimmed.back() != ']' || !TryFromUtf8(trimmed.substr(1, trimmed.size() - 2), name)
                || !IsValidName(name, true)) {
                loadProblem_ = "has a bad section at line " + std::to_string(lineNumber);
                return false;
            }
            // A section that appears twice continues the same key, and its values are merged.
            auto [it, added] = user_.try_emplace(name, Key { name, {} });
            current = &it->second;
            continue;
        }
        // Only the first '=' separates, so a text value may contain more of them.
        const size_t equals = trimmed.find('=');
        if (current == nullptr || equals == std::string::npos) {
            loadProblem_ = "has a stray line " + std::to_string(lineNumber);
            return false;
        }
        // From here a bad line only makes that one value missing.
        std::u16string name;
        RegistryValue value;
        if (!TryFromUtf8(Trimmed(trimmed.substr(0, equals)), name) || !IsValidName(name, false)
            || !ParseValue(std::string_view(trimmed).substr(equals + 1), value)) {
            // The number is kept for reporting. The line itself is not stored and will be gone
            // after the next save.
            unreadableLines_.push_back(lineNumber);
            continue;
        }
        // When a name is repeated within a key, the later line wins.
        current->values[name] = std::move(value);
    }
    return true;
}

// Keys without values are written too, so a key that was only created survives a restart.
std::string Registry::SerialiseText(const Guard&) const
{
    std::string out = FileHeader;
    for (const auto& [unused, key] : user_) {
        (void)unused;
        out += "\n[" + ToUtf8(key.name) + "]\n";
        for (const auto& [name, value] : key.values)
            out += ToUtf8(name) + "=" + FormatValue(value) + "\n";
    }
    return out;
}

std::string Registry::Serialise() const
{
    std::lock_guard lock(mutex_);
    return SerialiseText(lock);
}

// Writes a temporary file, syncs it and renames it over the old one, so the settings file is at
// each moment either the old text or the complete new one. The caller holds the mutex throughout,
// and dirty_ is left to Flush.
bool Registry::WriteFile(const Guard& guard)
{
    if (filePath_.empty() || !writable_)
        return false;
    // Each step names itself for the hook and for the log line of a failure.
    const char* failed = nullptr;
    int error = 0;
    // After the first failure the later steps do nothing, so the calls below can stand in a plain
    // row. A step refused by the hook is recorded with error 0, which is logged as "refused".
    auto step = [&](const char* name, auto&& action) {
        if (failed != nullptr)
            return false;
        const bool allowed = !writeHook_ || writeHook_(name);
        if (allowed && action())
            return true;
        failed = name;
        // errno is read straight after the action, before another call can change it.
        error = allowed ? errno : 0;
        return false;
    };
    MakeDirectories(ParentFolder(filePath_), 0700);
    const std::string temp = filePath_ + ".tmp";
    int fd = -1;
    const std::string text = SerialiseText(guard);
    // O_TRUNC reuses a temporary file left by an interrupted save, and O_NOFOLLOW refuses a link
    // at that name.
    step("create",
        [&] { return (fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600)) >= 0; });
    step("write", [&] { return WriteAll(fd, text.data(), text.size()); });
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on an incomplete file.
    step("sync", [&] { return ::fsync(fd) == 0; });
    // fd is set to -1 before close runs, so the cleanup below does not close it a second time if
    // close reports an error.
    step("close", [&] { return ::close(std::exchange(fd, -1)) == 0; });
    step("rename", [&] { return ::rename(temp.c_str(), filePath_.c_str()) == 0; });
    if (failed != nullptr) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(temp.c_str());
        ReportWriteFailure(guard, failed, error);
        return false;
    }
    // Forgetting the last failure lets the same one be logged again if it returns after a good
    // save.
    reportedFailure_.clear();
    const int dir = ::open(ParentFolder(filePath_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir); // makes the rename itself durable
        ::close(dir);
    }
    return true;
}

// A save that keeps failing the same way is logged once, not at each flush.
void Registry::ReportWriteFailure(const Guard&, const char* step, int error)
{
    std::string failure = std::string(step) + ": " + (error != 0 ? std::strerror(error) : "refused");
    if (failure == reportedFailure_)
        return;
    reportedFailure_ = failure;
    Log(u"settings: not saved (%s): %s", FromUtf8(failure), FromUtf8(filePath_)); // a long path may be cut
}

// Holds the mutex during the write, so changes wait until the text is on disk. After a failure
// dirty_ stays set and the next flush tries again. With nothing changed it returns true without
// touching the file.
bool Registry::Flush()
{
    std::lock_guard lock(mutex_);
    if (!dirty_)
        return true;
    if (!WriteFile(lock))
        return false;
    dirty_ = false;
    return true;
}

// Adds the key and name when they are new and replaces an earlier provider otherwise. dirty_ is
// not touched because machine values are not saved.
void Registry::SetMachineProvider(std::u16string_view key, std::u16string_view name, Provider provider)
{
    std::lock_guard lock(mutex_);
    machine_[std::u16string(key)][std::u16string(name)] = std::move(provider);
}

// Wraps the fixed value in a provider, so queries need only one path for machine keys. The lock is
// taken in SetMachineProvider, not here.
void Registry::SetMachineValue(std::u16string_view key, std::u16string_view name, RegistryValue value)
{
    SetMachineProvider(key, name, [value = std::move(value)](RegistryValue& out) {
        out = value;
        return true;
    });
}

// The hook runs inside WriteFile with the mutex held, so it must not call back into the registry.
void Registry::SetWriteHook(WriteHook hook)
{
    std::lock_guard lock(mutex_);
    writeHook_ = std::move(hook);
}

bool RegistryKey::Create(Registry& registry, RegistryRoot root, std::u16string_view path, uint32_t* disposition)
{
    // Saves the changes of the key held before. This has to come before the lock below, because
    // Close may flush and Flush takes the same mutex.
    Close();
    if (root != RegistryRoot::CurrentUser || !IsValidName(path, true))
        return false;
    {
        std::lock_guard lock(registry.mutex_);
        const std::u16string name(path);
        auto [it, added] = registry.user_.try_emplace(name, Registry::Key { name, {} });
        (void)it;
        if (added)
            registry.dirty_ = true;
        if (disposition != nullptr)
            *disposition = added ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        // A new key counts as a change, so Close saves it even if no value is ever set.
        changed_ = added;
    }
    registry_ = &registry;
    root_ = root;
    path_ = path;
    writable_ = true;
    return true;
}

bool RegistryKey::Open(Registry& registry, RegistryRoot root, std::u16string_view path, RegistryAccess access)
{
    Close();
    const std::u16string name(path);
    {
        std::lock_guard lock(registry.mutex_);
        const bool exists
            = root == RegistryRoot::CurrentUser ? registry.user_.count(name) > 0 : registry.machine_.count(name) > 0;
        if (!exists)
            return false;
    }
    registry_ = &registry;
    root_ = root;
    path_ = name;
    // A machine key opens even when ReadWrite is asked for, but stays read-only; SetValue then
    // returns false.
    writable_ = root == RegistryRoot::CurrentUser && access == RegistryAccess::ReadWrite;
    changed_ = false;
    return true;
}

// Flushes only if this handle changed something. The result is dropped, but after a failure the
// registry stays dirty, so a later flush can still save. Calling it again on a closed handle does
// nothing.
void RegistryKey::Close()
{
    if (registry_ != nullptr && changed_)
        registry_->Flush();
    registry_ = nullptr;
    writable_ = false;
    changed_ = false;
    path_.clear();
}

// The handle keeps the key's path, not a pointer, and looks it up afresh each time, so a key
// dropped by a new Load gives false instead of stale data.
bool RegistryKey::QueryValue(std::u16string_view name, uint32_t* type, void* data, uint32_t& size) const
{
    if (registry_ == nullptr)
        return false;
    RegistryValue value;
    {
        std::unique_lock lock(registry_->mutex_);
        const std::u16string valueName(name);
        if (root_ == RegistryRoot::CurrentUser) {
            auto key = registry_->user_.find(path_);
            if (key == registry_->user_.end())
                return false;
            auto found = key->second.values.find(valueName);
            if (found == key->second.values.end())
                return false;
            value = found->second;
        } else {
            auto key = registry_->machine_.find(path_);
            if (key == registry_->machine_.end())
                return false;
            auto found = key->second.find(valueName);
            if (found == key->second.end())
                return false;
            // The provider is copied while the lock is held, since SetMachineProvider may replace
            // the stored one once it is released.
            Registry::Provider provider = found->second;
            lock.unlock(); // a provider may take its time (it reads the system)
            if (!provider || !provider(value))
                return false;
        }
    }
    if (type != nullptr)
        *type = value.type;
    const auto needed = static_cast<uint32_t>(value.data.size());
    // A null buffer asks for the size alone and succeeds.
    if (data == nullptr) {
        size = needed;
        return true;
    }
    // Nothing is copied into a buffer that is too small: with room for 4 bytes and 6 needed, the
    // call returns false and sets size to 6 for a second try.
    if (size < needed) {
        size = needed;
        return false;
    }
    // An empty vector may return a null pointer, which memcpy does not allow even for zero bytes.
    if (needed > 0)
        std::memcpy(data, value.data.data(), needed);
    size = needed;
    return true;
}

bool RegistryKey::QueryDword(std::u16string_view name, uint32_t& value) const
{
    // The zeroed bytes fill up a short value: a stored single byte 05 reads as 5. More than four
    // bytes fail in QueryValue.
    uint8_t bytes[4] = {};
    uint32_t size = sizeof bytes;
    uint32_t type = REG_NONE;
    if (!QueryValue(name, &type, bytes, size) || type != REG_DWORD || size == 0)
        return false;
    value = ReadLittleEndian32(bytes);
    return true;
}

// Changes the value in memory only; it reaches the file at the next flush or when this handle
// closes.
bool RegistryKey::SetValue(std::u16string_view name, uint32_t type, const void* data, uint32_t size)
{
    if (registry_ == nullptr || !writable_ || !IsValidName(name, false))
        return false;
    if (size > MaxRegistryBytes || (size > 0 && data == nullptr))
        return false;
    RegistryValue value { type, {} };
    if (size > 0) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        value.data.assign(bytes, bytes + size);
    }
    std::u16string text;
    if (type == REG_SZ && StringFromBytes(value.data, text) && text.size() > MaxRegistryText)
        return false; // would not read back from the file
    std::lock_guard lock(registry_->mutex_);
    // The key may have gone since the handle was opened, for instance through a new Load; it is
    // not created again here.
    auto key = registry_->user_.find(path_);
    if (key == registry_->user_.end())
        return false;
    key->second.values[std::u16string(name)] = std::move(value);
    registry_->dirty_ = true;
    changed_ = true;
    return true;
}

bool RegistryKey::SetDword(std::u16string_view name, uint32_t value)
{
    const RegistryValue v = RegistryValue::Dword(value);
    return SetValue(name, REG_DWORD, v.data.data(), static_cast<uint32_t>(v.data.size()));
}

bool RegistryKey::SetString(std::u16string_view name, std::u16string_view text)
{
    // The stored size includes the terminator, so "ab" takes 6 bytes.
    const RegistryValue v = RegistryValue::String(text);
    return SetValue(name, REG_SZ, v.data.data(), static_cast<uint32_t>(v.data.size()));
}

// Saves the whole registry, not just this key. changed_ is cleared only on success, so Close tries
// once more after a failure. For machine keys there is nothing to save.
bool RegistryKey::Flush()
{
    if (registry_ == nullptr)
        return false;
    if (root_ != RegistryRoot::CurrentUser)
        return true;
    const bool flushed = registry_->Flush();
    if (flushed)
        changed_ = false;
    return flushed;
}

// value is written only on success, so a caller can set its default beforehand and ignore the
// result.
bool RegistryGetDword(
    Registry& registry, RegistryRoot root, std::u16string_view key, std::u16string_view name, uint32_t& value)
{
    RegistryKey handle;
    return handle.Open(registry, root, key, RegistryAccess::Read) && handle.QueryDword(name, value);
}

bool RegistryKey::QueryText(std::u16string_view name, size_t maxUnits, std::u16string& text, uint32_t* bytes) const
{
    std::vector<char16_t> buffer(maxUnits + 2, u'\0'); // room for the value and a terminator after it
    // For maxUnits 3, 8 bytes are offered (three units and a terminator) out of a buffer of five
    // units. A value that needs more fails in QueryValue.
    auto size = static_cast<uint32_t>((maxUnits + 1) * sizeof(char16_t));
    uint32_t type = REG_NONE;
    if (!QueryValue(name, &type, buffer.data(), size) || type != REG_SZ)
        return false;
    if (bytes != nullptr)
        *bytes = size;
    const std::u16string_view stored(buffer.data(), size / sizeof(char16_t));
    // Without a zero unit find returns npos, and the minimum then takes the whole stored length.
    const size_t length = std::min(stored.find(u'\0'), stored.size());
    // Four units without a terminator also fit in those 8 bytes, so the length needs its own
    // check.
    if (length > maxUnits)
        return false;
    text.assign(stored.substr(0, length));
    return true;
}

bool RegistryGetString(Registry& registry, RegistryRoot root, std::u16string_view key, std::u16string_view name,
    std::u16string& text, size_t maxUnits)
{
    RegistryKey handle;
    return handle.Open(registry, root, key, RegistryAccess::Read) && handle.QueryText(name, maxUnits, text);
}

// Created at the first call and empty until Load is called on it. Its destructor runs at normal
// program exit and saves pending changes.
Registry& SystemRegistry()
{
    static Registry registry;
    return registry;
}

// Empty when no config folder can be found; WriteFile refuses to save to an empty path.
std::string DefaultRegistryPath()
{
    const std::string config = ConfigHome();
    return config.empty() ? std::string() : config + "/tolvo/settings.ini";
}

} // namespace tolvo
