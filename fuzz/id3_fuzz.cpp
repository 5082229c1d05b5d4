// ID3v2 parsing of a block (as a stream's first block is parsed), ID3v1
// parsing of the block's last 128 bytes, and the readers by path on a file
// that holds the block, for the track record and for the details beyond it.
// Every text field must stay terminated within its array.
#include <cstdint>
#include <cstdlib>

#include "FuzzInputFile.h"
#include "metadata/Id3.h"

namespace {

bool Terminated(const char16_t* field)
{
    for (int i = 0; i < tolvo::TrackTextLength; ++i) {
        if (field[i] == u'\0')
            return true;
    }
    return false;
}

void CheckTerminated(const tolvo::TrackInfo& info)
{
    if (!Terminated(info.title) || !Terminated(info.artist) || !Terminated(info.album) || !Terminated(info.comment)
        || !Terminated(info.genre))
        std::abort();
}

void CheckTerminated(const tolvo::TagDetails& details)
{
    if (!Terminated(details.genre) || !Terminated(details.comment))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tolvo::TrackInfo info {};
    tolvo::ParseId3v2(data, size, info);
    CheckTerminated(info);
    tolvo::TagDetails details;
    tolvo::ParseId3v2Details(data, size, details);
    CheckTerminated(details);
    if (size >= tolvo::Id3v1TagBytes) {
        tolvo::TrackInfo v1 {};
        tolvo::ParseId3v1(data + size - tolvo::Id3v1TagBytes, tolvo::Id3v1TagBytes, v1);
        CheckTerminated(v1);
        tolvo::TagDetails v1Details;
        tolvo::ParseId3v1Details(data + size - tolvo::Id3v1TagBytes, tolvo::Id3v1TagBytes, v1Details);
        CheckTerminated(v1Details);
    }
    const tolvo::fuzz::FuzzInputFile input("id3", data, size);
    if (input.Ready()) {
        tolvo::TrackInfo read {};
        tolvo::ReadId3Tags(input.DevicePath(), read);
        CheckTerminated(read);
        tolvo::TagDetails readDetails;
        tolvo::ReadId3Details(input.DevicePath(), readDetails);
        CheckTerminated(readDetails);
    }
    return 0;
}
