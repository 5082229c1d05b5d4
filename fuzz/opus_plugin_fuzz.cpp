// The Opus plug-in on any file: probing, opening, decoding, seeking, tags and
// the embedded picture (PluginFuzz.h).
#include "PluginFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tolvo::fuzz::FuzzPlugin("tolvo-opus.so", data, size);
    return 0;
}
