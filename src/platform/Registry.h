#pragma once
// The registry: keys holding typed values (REG_DWORD, REG_SZ and raw bytes).
//
// The current user's keys live in one human-readable UTF-8 file
// ($XDG_CONFIG_HOME/tolvo/settings.ini):
//
//   [Software\Drelm\Tolvo]
//   MusicVolume=dword:204
//   LastFolder=sz:\Music\Album
//   OffLCD=hex(4):19            raw bytes of a type, for odd sizes
//
// In "sz:" text, '%', control characters and the blanks at the end are
// written as %XX. A bare number ("MusicVolume=100", as a hand edit leaves
// it) is a dword. A value is at most MaxRegistryText units (259) of text or
// MaxRegistryBytes bytes; a line that breaks these rules or names an unknown
// type counts as missing, and its number is kept for the log.
// A file that is not a registry file at all (not UTF-8, NUL bytes, a line
// that is neither a section, a value nor a comment, too big) or cannot be
// read is set aside as <file>.corrupt and the program runs on its defaults.
//
// Changes are kept in memory until the key is flushed or closed; then the
// whole file is written to <file>.tmp, synced and renamed over the old one,
// so a crash or a full disk leaves either the old or the new file, never a
// broken one. A failed write gives false from Flush and one log line for
// each new way it fails (the step and the system's reason).
//
// Local-machine keys are read-only and synthesised by providers (storage
// cards, the music folder, phone state stand-ins); tests inject fixed values.
//
// Names of keys and values compare without regard to ASCII case.
// Every method may be called from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo {

inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;

inline constexpr uint32_t REG_CREATED_NEW_KEY = 1;
inline constexpr uint32_t REG_OPENED_EXISTING_KEY = 2;

inline constexpr size_t MaxRegistryText = 259; // UTF-16 units, without the terminator
inline constexpr size_t MaxRegistryBytes = 1040; // raw data
inline constexpr size_t MaxRegistryFile = 1 << 20;

enum class RegistryRoot { CurrentUser, LocalMachine };
// How a key is opened: a key the program only reads (the companion's clock
// format) is opened for reading, so no value can be written through it.
enum class RegistryAccess { Read, ReadWrite };

struct RegistryValue {
    uint32_t type = REG_NONE;
    std::vector<uint8_t> data;

    static RegistryValue Dword(uint32_t value);
    static RegistryValue String(std::u16string_view text); // with its terminator
};

// Case-insensitive (ASCII) ordering for key and value names.
struct RegistryNameLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const;
};

enum class RegistryLoad {
    Missing, // no file yet: an empty registry
    Loaded,
    SetAside, // corrupt or unreadable: moved to SetAsidePath(), empty registry
    Kept, // corrupt or unreadable and could not be moved: empty, never written
};

class Registry {
public:
    using Provider = std::function<bool(RegistryValue& value)>;
    // Test hook called before each step of a file write ("create", "write",
    // "sync", "close", "rename", in that order); returning false makes that
    // step fail.
    using WriteHook = std::function<bool(std::string_view step)>;

    Registry() = default;
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;
    ~Registry(); // flushes unsaved changes

    // Reads the user's file (see the header comment). Replaces what was loaded.
    RegistryLoad Load(const std::string& filePath);
    const std::string& FilePath() const { return filePath_; }
    const std::string& SetAsidePath() const { return setAsidePath_; }
    // Why the file was set aside ("not UTF-8 at line 3"), for the log.
    const std::string& LoadProblem() const { return loadProblem_; }
    // The numbers of the value lines the last load could not read.
    const std::vector<size_t>& UnreadableLines() const { return unreadableLines_; }

    // Writes the file now when anything changed. True when it is on disk.
    bool Flush();

    // Local-machine values: a provider asked on each read, or a fixed value.
    void SetMachineProvider(std::u16string_view key, std::u16string_view name, Provider provider);
    void SetMachineValue(std::u16string_view key, std::u16string_view name, RegistryValue value);

    void SetWriteHook(WriteHook hook);

    // The file's text as it would be written (tests, diagnostics).
    std::string Serialise() const;

private:
    friend class RegistryKey;
    using Values = std::map<std::u16string, RegistryValue, RegistryNameLess>;
    struct Key {
        std::u16string name; // as first spelled
        Values values;
    };

    // Each takes the guard of mutex_ its caller holds.
    using Guard = std::lock_guard<std::mutex>;
    bool Parse(const Guard& guard, std::string_view text);
    std::string SerialiseText(const Guard& guard) const;
    bool WriteFile(const Guard& guard);
    void ReportWriteFailure(const Guard& guard, const char* step, int error);

    mutable std::mutex mutex_;
    std::string filePath_;
    std::string setAsidePath_;
    std::string loadProblem_;
    std::vector<size_t> unreadableLines_;
    std::string reportedFailure_;
    bool writable_ = true;
    bool dirty_ = false;
    std::map<std::u16string, Key, RegistryNameLess> user_;
    std::map<std::u16string, std::map<std::u16string, Provider, RegistryNameLess>, RegistryNameLess> machine_;
    WriteHook writeHook_;
};

// An open key. Closing (or destroying) a key that changed values flushes.
class RegistryKey {
public:
    RegistryKey() = default;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey() { Close(); }

    // Opens or creates a current-user key. `disposition` (if given) becomes
    // REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. False for a local-
    // machine root or a malformed path (empty, too long, control characters,
    // ']').
    bool Create(Registry& registry, RegistryRoot root, std::u16string_view path, uint32_t* disposition = nullptr);
    // Opens an existing key; false when it does not exist. Local-machine keys
    // exist when a provider or value was set for them; they are always
    // read-only, whatever `access` asks.
    bool Open(Registry& registry, RegistryRoot root, std::u16string_view path,
        RegistryAccess access = RegistryAccess::ReadWrite);
    void Close();
    bool IsOpen() const { return registry_ != nullptr; }

    // Copies the value into `data` (room for `size` bytes) and sets `type`
    // and `size` to its type and byte length. With `data` null only the type
    // and size are given. False when the key is closed or the value missing,
    // and false with `size` = the bytes needed when the room is too small.
    bool QueryValue(std::u16string_view name, uint32_t* type, void* data, uint32_t& size) const;
    // Reads a REG_DWORD stored with 1 to 4 bytes into a zeroed 4-byte number
    // (older installations stored some values with 1 byte). False when the
    // value is missing, of another type, empty or longer than 4 bytes.
    bool QueryDword(std::u16string_view name, uint32_t& value) const;
    // Reads a REG_SZ as text: up to its first zero unit (the terminator may
    // be missing), at most maxUnits units; a longer value is refused. `bytes`
    // (if given) becomes the stored size in bytes.
    bool QueryText(std::u16string_view name, size_t maxUnits, std::u16string& text, uint32_t* bytes = nullptr) const;
    // Stores a value. False (nothing stored) on a closed key, one opened for
    // reading or a local-machine key,
    // a malformed name, or data beyond the limits of the file.
    bool SetValue(std::u16string_view name, uint32_t type, const void* data, uint32_t size);
    bool SetDword(std::u16string_view name, uint32_t value);
    bool SetString(std::u16string_view name, std::u16string_view text); // REG_SZ with terminator
    // Makes the changes durable now. False when the file could not be written.
    bool Flush();

private:
    Registry* registry_ = nullptr;
    RegistryRoot root_ = RegistryRoot::CurrentUser;
    std::u16string path_;
    bool writable_ = false;
    bool changed_ = false;
};

// Reads a REG_DWORD of 1 to 4 bytes into a zeroed 4-byte number.
bool RegistryGetDword(
    Registry& registry, RegistryRoot root, std::u16string_view key, std::u16string_view name, uint32_t& value);
// Reads a REG_SZ of at most maxUnits units (terminator not counted), as
// RegistryKey::QueryText does.
bool RegistryGetString(Registry& registry, RegistryRoot root, std::u16string_view key, std::u16string_view name,
    std::u16string& text, size_t maxUnits = MaxRegistryText);

// The process's registry, loaded by the program at start.
Registry& SystemRegistry();

// $XDG_CONFIG_HOME/tolvo/settings.ini
std::string DefaultRegistryPath();

} // namespace tolvo
