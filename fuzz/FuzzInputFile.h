#pragma once
// Fuzz targets that read through the file layer write each input to a
// private temp file first; the file is removed when the object goes.
#include "platform/Paths.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace tolvo::fuzz {

class FuzzInputFile {
public:
    // `tag` names the target in the file name; the process id keeps parallel
    // fuzzing jobs apart.
    FuzzInputFile(const char* tag, const uint8_t* data, size_t size)
        : path_("/tmp/tolvo-" + std::string(tag) + "-fuzz-" + std::to_string(getpid()))
    {
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        if (file == nullptr)
            return;
        written_ = (size == 0 || std::fwrite(data, 1, size, file) == size);
        written_ = std::fclose(file) == 0 && written_;
        written_ = written_ && HostToDevicePath(path_, device_);
    }
    ~FuzzInputFile() { std::remove(path_.c_str()); }
    FuzzInputFile(const FuzzInputFile&) = delete;
    FuzzInputFile& operator=(const FuzzInputFile&) = delete;

    // False when the file could not be written or named as a device path.
    bool Ready() const { return written_; }
    // The file as a device path, for the program's file layer.
    const char16_t* DevicePath() const { return device_.c_str(); }

private:
    std::string path_;
    std::u16string device_;
    bool written_ = false;
};

} // namespace tolvo::fuzz
