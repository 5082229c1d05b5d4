#pragma once
// ByteInput: where the WAV reader takes its bytes from, so that it parses a
// file and a block of memory (tests, fuzzing) the same way.

#include "sources/FileReader.h"

#include <cstdint>
#include <span>

namespace tolvo {

class ByteInput {
public:
    virtual ~ByteInput() = default;
    // Up to `count` bytes from the current position: the number read (0 at
    // the end), or -1 on a read error.
    virtual int32_t Read(uint8_t* into, int32_t count) = 0;
    // To an absolute position 0..Size(); false otherwise.
    virtual bool SeekTo(int64_t position) = 0;
    virtual int64_t Position() = 0;
    virtual int64_t Size() = 0;
};

class MemoryInput final : public ByteInput {
public:
    explicit MemoryInput(std::span<const uint8_t> bytes)
        : bytes_(bytes)
    {
    }
    int32_t Read(uint8_t* into, int32_t count) override;
    bool SeekTo(int64_t position) override;
    int64_t Position() override { return position_; }
    int64_t Size() override { return static_cast<int64_t>(bytes_.size()); }

private:
    std::span<const uint8_t> bytes_;
    int64_t position_ = 0;
};

// Over an open FileReader, which must outlive it.
class FileReaderInput final : public ByteInput {
public:
    explicit FileReaderInput(FileReader& file)
        : file_(file)
    {
    }
    int32_t Read(uint8_t* into, int32_t count) override;
    bool SeekTo(int64_t position) override;
    int64_t Position() override;
    int64_t Size() override { return file_.Size(); }

private:
    FileReader& file_;
};

} // namespace tolvo
