// Where the program finds its files: beside the executable, else as
// installed under a prefix.

#include "platform/DataFolder.h"

#include "../support/TestFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tolvo::ProgramDataFolder;
using tolvo::test::TempFolder;

// One file tree to build, with the folder the lookup must answer for it. Folders are made before
// files, so the parent of a file has to be listed in folders.
struct Layout {
    const char* name;
    std::vector<const char*> folders; // made below the prefix
    std::vector<const char*> files;
    const char* expected; // relative to the prefix
};

TEST(ProgramDataFolder, BesideTheExecutableFirstThenTheSharedFolder)
{
    // A directory called gfx decides: a demo folder or a plain file named gfx does not count, and
    // without a match the answer falls back to bin.
    const std::vector<Layout> layouts = {
        { "build folder", { "bin/gfx" }, {}, "bin" },
        { "installed", { "bin", "share/tolvo/gfx" }, {}, "share/tolvo" },
        { "both: beside wins", { "bin/gfx", "share/tolvo/gfx" }, {}, "bin" },
        { "nothing anywhere", { "bin" }, {}, "bin" },
        { "shared folder without a skin", { "bin", "share/tolvo/demo" }, {}, "bin" },
        { "gfx is a file", { "bin", "share/tolvo" }, { "bin/gfx", "share/tolvo/gfx" }, "bin" },
    };
    for (const Layout& layout : layouts) {
        // A new prefix for each row, so that the folders of one layout cannot decide the next.
        TempFolder prefix("data_folder_test");
        for (const char* folder : layout.folders)
            fs::create_directories(prefix / folder);
        for (const char* file : layout.files)
            std::ofstream(prefix / file) << "x";
        EXPECT_EQ(ProgramDataFolder((prefix / "bin").string()), (prefix / layout.expected).string()) << layout.name;
    }
    // An empty executable folder gives an empty answer.
    EXPECT_EQ(ProgramDataFolder(""), "");
}

} // namespace
