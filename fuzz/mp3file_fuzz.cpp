// A whole MP3 item: the input is written to a file, opened with the quick and
// the full scan, seeked and decoded to its end through a minimal decode
// client. Nothing may crash, hang or grow without bound.
#include "FuzzInputFile.h"
#include "engine/DecodeThread.h"
#include "engine/mp3/Mp3Source.h"
#include "sources/FileReader.h"

#include <cstdint>
#include <vector>

namespace {

using namespace tolvo;

class DiscardingClient : public DecodeClient {
public:
    bool StopRequested() const override { return submitted_ > 2000; } // bounds a hostile item's run
    bool SeekPending() const override { return false; }
    bool EndTrimmed() const override { return false; }
    CountedLock& DecodeLock() override { return lock_; }
    void HandleSeek(const LockGuard&) override {}
    bool HoldBuffer() override
    {
        held_ = true;
        filled_ = 0;
        return true;
    }
    PcmSpace FreeSpace() override
    {
        return held_ ? PcmSpace { buffer_.data() + filled_, int32_t(buffer_.size()) - filled_ } : PcmSpace {};
    }
    void Commit(int32_t bytes) override
    {
        if (bytes < 0 || filled_ + bytes > int32_t(buffer_.size()))
            __builtin_trap();
        filled_ += bytes;
    }
    void SubmitHeld() override
    {
        held_ = false;
        ++submitted_;
    }
    void ApplyPreamp(uint8_t*, int32_t) override {}

private:
    CountedLock lock_;
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(4608);
    bool held_ = false;
    int32_t filled_ = 0;
    int submitted_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const tolvo::fuzz::FuzzInputFile input("mp3file", data, size);
    if (!input.Ready())
        return 0;
    for (bool fullScan : { false, true }) {
        Mp3Source source;
        OpenOptions options;
        options.fullMp3Scan = fullScan;
        OpenedItem item;
        if (!source.Open(input.DevicePath(), options, item))
            continue;
        const int64_t ms = item.format.sampleRate > 0 ? item.totalFrames * 1000 / item.format.sampleRate : 0;
        int64_t reached = 0;
        for (int64_t target : { ms / 2, ms - 1, int64_t(0) })
            if (target >= 0)
                source.Seek(target, reached);
        if (!source.Begin())
            continue;
        DiscardingClient client;
        source.Loop(client);
        source.End();
        source.Close();
    }
    return 0;
}
