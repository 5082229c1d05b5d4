// The Vorbis comment reader, two ways: the input as a list of comments
// (entries split at 0xFF, stored without terminators), and the input as a
// comment header packet that Tremor unpacks after a valid identification
// header, whose list is then read.
#include <cstdint>
#include <vector>

#include <ogg/ogg.h>
#include <tremor/ivorbiscodec.h>

#include "metadata/VorbisComment.h"

namespace {

void ReadAsList(const uint8_t* data, size_t size)
{
    std::vector<std::vector<char>> entries(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF)
            entries.emplace_back();
        else
            entries.back().push_back(static_cast<char>(data[i]));
    }
    std::vector<char*> pointers;
    std::vector<int> lengths;
    for (auto& entry : entries) {
        entry.shrink_to_fit();
        pointers.push_back(entry.empty() ? nullptr : entry.data());
        lengths.push_back(static_cast<int>(entry.size()));
    }
    vorbis_comment list {};
    list.user_comments = pointers.data();
    list.comment_lengths = lengths.data();
    list.comments = static_cast<int>(entries.size());
    tolvo::VorbisCommentFields fields;
    tolvo::ReadVorbisCommentList(list, fields);
    tolvo::TrackInfo info {};
    tolvo::FillTrackInfo(fields, info);
}

void ReadAsPacket(const uint8_t* data, size_t size)
{
    // Version 0, 2 channels, 44 100 Hz, 128 kbit/s nominal, blocks of 256 and 2048.
    unsigned char id[30] = { 1, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 2, 0x44, 0xAC, 0, 0, 0, 0, 0, 0, 0, 0xF4, 1,
        0, 0, 0, 0, 0, 0xB8, 1 };
    static_assert(sizeof id == 30);
    std::vector<unsigned char> body { 3, 'v', 'o', 'r', 'b', 'i', 's' };
    body.insert(body.end(), data, data + size);
    vorbis_info info;
    vorbis_comment comments;
    vorbis_info_init(&info);
    vorbis_comment_init(&comments);
    ogg_packet packet {};
    packet.packet = id;
    packet.bytes = sizeof id;
    packet.b_o_s = 1;
    if (vorbis_synthesis_headerin(&info, &comments, &packet) == 0) {
        packet.packet = body.data();
        packet.bytes = static_cast<long>(body.size());
        packet.b_o_s = 0;
        packet.packetno = 1;
        if (vorbis_synthesis_headerin(&info, &comments, &packet) == 0) {
            tolvo::VorbisCommentFields fields;
            tolvo::ReadVorbisCommentList(comments, fields);
        }
    }
    vorbis_comment_clear(&comments);
    vorbis_info_clear(&info);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReadAsList(data, size);
    ReadAsPacket(data, size);
    return 0;
}
