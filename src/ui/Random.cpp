/*
 * Draws numbers from one engine built on first use; the public functions hold its mutex while they
 * use it, so calls from several threads take turns.
 */
#include "ui/Random.h"

#include <mutex>
#include <random>

namespace tolvo {

namespace {

struct Generator {
    std::mutex mutex;
    std::mt19937 engine { std::random_device {}() };
};

Generator& Shared()
{
    static Generator generator;
    return generator;
}

} // namespace

uint32_t Random()
{
    Generator& g = Shared();
    std::lock_guard lock(g.mutex);
    return static_cast<uint32_t>(g.engine() >> 17); // the top 15 bits
}

uint32_t RandomBelow(uint32_t bound)
{
    // Without this test, bound - 1 would wrap to 0xFFFFFFFF and the full range would be drawn.
    if (bound == 0)
        return 0;
    Generator& g = Shared();
    std::lock_guard lock(g.mutex);
    return std::uniform_int_distribution<uint32_t>(0, bound - 1)(g.engine);
}

void SeedRandom(uint32_t seed)
{
    Generator& g = Shared();
    std::lock_guard lock(g.mutex);
    g.engine.seed(seed);
}

} // namespace tolvo
