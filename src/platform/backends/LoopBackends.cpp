#include "platform/backends/Backends.h"

#include "platform/sdl/SdlBackend.h"
#include "platform/sim/HeadlessBackend.h"

#include <SDL.h>

namespace tolvo {

std::unique_ptr<LoopBackend> CreateLoopBackend(std::string_view name, std::string& error)
{
    if (name == "memory")
        return std::make_unique<HeadlessBackend>();
    auto sdl = std::make_unique<SdlBackend>();
    if (!sdl->Started()) {
        error = SDL_GetError();
        return nullptr;
    }
    return sdl;
}

} // namespace tolvo
