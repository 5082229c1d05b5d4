#pragma once
// Fuzz targets of the program's decoder plug-ins: each input is written to
// a file and given to one plug-in (loaded from the plug-in folder beside the
// program, as the player loads it) through every call that reads a file:
// the probe, opening, decoding to the end (bounded), a seek and decoding on,
// the tags, the embedded picture and the description; and, for plug-ins that
// decode network streams, the input as a stream.
#include "FuzzInputFile.h"

#include "engine/plugin/PluginDecoder.h"
#include "engine/plugin/PluginSet.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace tolvo::fuzz {

// The plug-in library of that file name, loaded once; null when it is not
// there (the target then does nothing).
inline LoadedPlugin* ProgramPlugin(const char* fileName)
{
    // Never unloaded: the libraries' one-time allocations (decoder tables)
    // stay reachable to the leak checker at exit, as in a player that runs.
    static const auto* const plugins = new std::shared_ptr<PluginSet>(PluginSet::Load(ProgramPluginFolder()));
    for (size_t i = 0; i < (*plugins)->Count(); ++i)
        if ((*plugins)->At(i).Name() == fileName)
            return &(*plugins)->At(i);
    return nullptr;
}

inline int32_t CopyPicture(void* context, const uint8_t* data, uint32_t length)
{
    auto& picture = *static_cast<std::vector<uint8_t>*>(context);
    if (length > MaxPluginPictureBytes)
        return 0;
    picture.assign(data, data + length);
    return 1;
}

// Decodes until the end, an error or `calls` calls; the PCM bytes seen.
inline uint64_t DecodeSome(const TolvoDecoderInterface& api, int calls)
{
    std::vector<uint8_t> buffer(16384);
    uint64_t bytes = 0;
    for (int i = 0; i < calls; ++i) {
        TolvoPluginBuffer out { buffer.data(), static_cast<uint32_t>(buffer.size()), 0 };
        const int32_t result = api.Decode(&out);
        if (out.recorded > buffer.size())
            std::abort(); // a plug-in that writes past the buffer
        bytes += out.recorded;
        if (result != TOLVO_DECODE_MORE)
            break;
    }
    return bytes;
}

// The input as a network stream: its first 4096 bytes open it, the rest
// comes in pieces of 4096.
inline void FuzzStream(const TolvoDecoderInterface& api, const uint8_t* data, size_t size)
{
    constexpr size_t Piece = 4096;
    TolvoPluginFormat format {};
    if (api.OpenStream(data, static_cast<uint32_t>(std::min(size, Piece)), &format) == 0)
        return;
    std::vector<uint8_t> buffer(16384);
    for (size_t at = std::min(size, Piece), calls = 0; calls < 4096; ++calls) {
        const size_t count = std::min(Piece, size - at);
        TolvoPluginBuffer out { buffer.data(), static_cast<uint32_t>(buffer.size()), 0 };
        uint32_t consumed = 0;
        const int32_t result = api.DecodeStream(data + at, static_cast<uint32_t>(count), &consumed, &out);
        if (out.recorded > buffer.size() || consumed > count)
            std::abort();
        at += consumed;
        if (result == TOLVO_DECODE_ERROR || result == TOLVO_DECODE_END || (count == 0 && out.recorded == 0))
            break;
    }
    api.CloseStream();
}

inline void FuzzPlugin(const char* fileName, const uint8_t* data, size_t size)
{
    LoadedPlugin* plugin = ProgramPlugin(fileName);
    FuzzInputFile input(fileName, data, size);
    if (plugin == nullptr || !input.Ready())
        return;
    const std::vector<uint16_t> path = PluginPath(input.DevicePath());
    if (path.empty())
        return;
    const TolvoDecoderInterface& api = plugin->Api();
    const PluginDetails& details = plugin->Details();
    api.CanDecode(path.data());
    TolvoPluginFormat format {};
    if (api.OpenFile(path.data(), &format) != 0) {
        if (ValidPluginFormat(format) && api.StartDecode() != 0) {
            DecodeSome(api, 4096);
            if (format.durationMs > 1)
                api.Seek(format.durationMs / 2);
            DecodeSome(api, 64);
            api.EndDecode();
            DecodeSome(api, 2);
        }
        TolvoPluginTags tags {};
        api.GetTrackTags(&tags);
        if (details.openFileFrames != nullptr)
            details.openFileFrames();
        if (details.openFileFormat != nullptr)
            details.openFileFormat();
        api.CloseFile();
    }
    TolvoPluginTrackTags tags {};
    if (details.getFileTagsEx != nullptr)
        details.getFileTagsEx(path.data(), &tags);
    std::vector<uint8_t> picture;
    if (details.getFilePicture != nullptr)
        details.getFilePicture(path.data(), CopyPicture, &picture);
    TolvoPluginFormat info {};
    int64_t frames = 0;
    if (details.getFileInfo != nullptr)
        details.getFileInfo(path.data(), &info, &frames);
    if (plugin->Has(TOLVO_PLUGIN_STREAM_DECODING))
        FuzzStream(api, data, size);
}

} // namespace tolvo::fuzz
