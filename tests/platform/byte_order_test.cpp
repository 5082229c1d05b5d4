/*
 * Checks the byte order helpers against fixed byte patterns and then by writing values and reading
 * them back. The readers share one constant array, and the narrower ones use just its first two or
 * three bytes.
 */
#include "platform/ByteOrder.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace tolvo;

namespace {

// Bytes with the top bit set in each position catch a sign-extended shift.
constexpr uint8_t Bytes[] = { 0x81, 0xC2, 0xE3, 0xF4 };

TEST(ByteOrder, ReadsEachOrderWithEveryBitKept)
{
    EXPECT_EQ(ReadBigEndian32(Bytes), 0x81C2E3F4u);
    EXPECT_EQ(ReadBigEndian24(Bytes), 0x81C2E3u);
    EXPECT_EQ(ReadLittleEndian32(Bytes), 0xF4E3C281u);
    EXPECT_EQ(ReadLittleEndian16(Bytes), 0xC281u);
    // Fails to compile if the reader can no longer run at compile time.
    static_assert(ReadBigEndian32(Bytes) == 0x81C2E3F4u);
}

TEST(ByteOrder, WritesLittleEndianAndReadsItBack)
{
    uint8_t out[6] = { 0, 0, 0, 0, 0xAA, 0xAA };
    WriteLittleEndian32(out, 0xF4E3C281u);
    EXPECT_EQ(out[0], 0x81);
    EXPECT_EQ(out[1], 0xC2);
    EXPECT_EQ(out[2], 0xE3);
    EXPECT_EQ(out[3], 0xF4);
    EXPECT_EQ(out[4], 0xAA); // nothing beyond the four bytes
    // Overwrites the two 0xAA bytes, so this must follow the check on them.
    WriteLittleEndian16(out + 4, 0x1234);
    EXPECT_EQ(out[4], 0x34);
    EXPECT_EQ(out[5], 0x12);
    for (uint32_t value : { 0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0x12345678u }) {
        WriteLittleEndian32(out, value);
        EXPECT_EQ(ReadLittleEndian32(out), value);
    }
}

} // namespace
