// The file reader's frame searches on any bytes, checked against a plain scan
// of the same bytes in memory: every hit FindFrameSync gives, walked from the
// start, and one FindFrameSyncOf whose version, layer and start position come
// from the first input bytes. A search must return exactly the first position
// that passes the quick header test (with the asked version and layer), leave
// the file there, and leave it at the end when there is none.
#include "FuzzInputFile.h"
#include "engine/mp3/Mp3Frame.h"
#include "engine/mp3/Mp3Scan.h"
#include "platform/Types.h"
#include "sources/FileReader.h"

#include <cstdint>
#include <cstdlib>

namespace {

using namespace tolvo;

// The first position at or after `from` with four bytes left whose first
// three pass the quick test (and match `version`/`layer` unless 0).
int64_t ExpectedSync(const uint8_t* data, size_t size, size_t from, int32_t version, int32_t layer)
{
    for (size_t i = from; i + 4 <= size; ++i) {
        if (!LooksLikeFrameHeader(data[i], data[i + 1], data[i + 2]))
            continue;
        if (version != 0 && (FrameVersionIndex(data[i + 1]) != version || FrameLayer(data[i + 1]) != layer))
            continue;
        return int64_t(i);
    }
    return NoPosition;
}

void Check(bool holds)
{
    if (!holds)
        std::abort();
}

// The search's result and where it left the file, against the plain scan.
void CheckSearch(FileReader& reader, int64_t found, int64_t expected, size_t size)
{
    Check(found == expected);
    const int64_t position = reader.Seek(0, File::Origin::Current);
    Check(position == (found == NoPosition ? int64_t(size) : found));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fuzz::FuzzInputFile input("file-reader", data, size);
    FileReader reader;
    if (!input.Ready() || !reader.Open(input.DevicePath()))
        return 0;
    Check(reader.Size() == int64_t(size));

    for (int64_t from = 0; from <= int64_t(size);) {
        Check(reader.Seek(from, File::Origin::Begin) == from);
        const int64_t found = FindFrameSync(reader);
        CheckSearch(reader, found, ExpectedSync(data, size, size_t(from), 0, 0), size);
        if (found == NoPosition)
            break;
        from = found + 1;
    }

    if (size >= 3) {
        const int32_t version = 1 + data[0] % 3;
        const int32_t layer = 1 + (data[0] / 3) % 3;
        const size_t from = (size_t(data[1]) << 8 | data[2]) % (size + 1);
        Check(reader.Seek(int64_t(from), File::Origin::Begin) == int64_t(from));
        CheckSearch(
            reader, FindFrameSyncOf(reader, version, layer), ExpectedSync(data, size, from, version, layer), size);
    }
    return 0;
}
