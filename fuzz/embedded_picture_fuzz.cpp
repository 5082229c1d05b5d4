// The embedded-picture readers: an ID3v2 block, a Vorbis comment packet and
// a FLAC picture block in memory, the reader by path on a file that holds
// the input, and the image loader on whatever picture comes out, as cover
// art is loaded. A picture found must lie within what was read.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzInputFile.h"
#include "graphics/Image.h"
#include "metadata/EmbeddedPicture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tolvo;
    std::vector<uint8_t> picture;
    if (FindId3v2Picture(data, size, picture) && picture.size() > size)
        std::abort();
    if (FindVorbisCommentPicture(data, size, picture) && picture.size() > size)
        std::abort();
    FlacPicture block;
    if (ParseFlacPicture(data, size, block) && (block.data < data || block.data + block.length > data + size))
        std::abort();
    const fuzz::FuzzInputFile input("embedded-picture", data, size);
    if (input.Ready() && ReadEmbeddedPicture(input.DevicePath(), picture)) {
        Surface cover;
        LoadSurfaceFromMemory(cover, picture.data(), picture.size(), LoadFitToBox, 240, 240);
    }
    return 0;
}
