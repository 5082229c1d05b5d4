#pragma once
// The program's random numbers (shuffle play): one generator for the
// process, seeded once from the system, or with a fixed seed in tests so a
// shuffled order can be checked. Any thread.

#include <cstdint>

namespace tolvo {

// A number in 0 .. 0x7FFF, like the C library's rand().
uint32_t Random();
// A number in 0 .. bound - 1 without modulo bias; 0 for a bound of 0.
uint32_t RandomBelow(uint32_t bound);
// Restarts the sequence from a fixed seed.
void SeedRandom(uint32_t seed);

} // namespace tolvo
