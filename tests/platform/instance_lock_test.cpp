/*
 * Takes one lock file through two lock objects in the same process: the second is refused and
 * reports the lock as held elsewhere until the first releases it.
 */
#include "platform/InstanceLock.h"

#include "../support/TestFolders.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tolvo;

namespace {

TEST(InstanceLock, IsExclusiveAndMadeInAPrivateFolder)
{
    test::TempFolder dir { "instance_lock_test" };
    const std::string lock = (dir / "tolvo" / "lock").string();
    InstanceLock first;
    ASSERT_TRUE(first.Acquire(lock));
    struct stat info {};
    ASSERT_EQ(::stat((dir / "tolvo").c_str(), &info), 0);
    // Acquire made the missing tolvo folder itself, open to its owner only; the mask drops the
    // file type bits.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    InstanceLock second;
    EXPECT_FALSE(second.Acquire(lock));
    EXPECT_TRUE(second.HeldElsewhere());
    first.Release();
    EXPECT_TRUE(second.Acquire(lock));
    EXPECT_FALSE(second.HeldElsewhere());
    EXPECT_TRUE(second.Held());
}

} // namespace
