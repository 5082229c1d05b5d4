/*
 * Makes the headless backend for the name "memory", in upper or lower case, and SDL's for any
 * other name.
 */
#include "platform/backends/Backends.h"

#include "platform/sdl/SdlBackend.h"
#include "platform/sim/HeadlessBackend.h"

#include <algorithm>
#include <cctype>

namespace tolvo {

std::unique_ptr<LoopBackend> CreateLoopBackend(std::string_view name, std::string& error)
{
    // The length is checked first, since std::equal reads as many characters of the literal as the
    // name has.
    if (name.size() == 6 && std::equal(name.begin(), name.end(), "memory", [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        }))
        return std::make_unique<HeadlessBackend>();
    auto sdl = std::make_unique<SdlBackend>();
    if (!sdl->Started()) {
        error = sdl->StartError();
        return nullptr;
    }
    return sdl;
}

} // namespace tolvo
