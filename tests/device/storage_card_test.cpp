/*
 * Checks that the storage card is the first folder by name in the first base that exists, given as
 * a device path without its leading backslash.
 */
#include "device/StorageCard.h"
#include "platform/Paths.h"

#include "../support/TestFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace tolvo;

namespace {

TEST(StorageCard, IsTheFirstMediumFolderByName)
{
    test::TempFolder dir { "storage_card_test" };
    const std::filesystem::path media = dir / "media";
    std::filesystem::create_directories(media / "USB STICK");
    std::filesystem::create_directories(media / "CARD");
    // Sorts before CARD, so it would win if plain files counted.
    std::ofstream(media / "0 a file") << "not a medium";
    const std::string bases[] = { (dir / "run-media").string(), media.string() }; // the first is absent
    std::u16string folder;
    ASSERT_TRUE(FirstMediumFolder(bases, folder));
    std::u16string expected;
    ASSERT_TRUE(HostToDevicePath((media / "CARD").string(), expected));
    EXPECT_EQ(u"\\" + folder, expected);

    SetPathRoot("/nowhere-else"); // media outside the root cannot be named
    EXPECT_FALSE(FirstMediumFolder(bases, folder));
    // Restores the root, so that the last lookup fails for want of a folder and not because of the
    // root.
    SetPathRoot("/");
    const std::string none[] = { (dir / "run-media").string() };
    EXPECT_FALSE(FirstMediumFolder(none, folder));
}

} // namespace
