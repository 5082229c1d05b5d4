// SDL loaded at run time: the loaded functions are the very ones a program
// linking SDL calls (one SDL state for window and sound), and a library
// that cannot be loaded gives a reason instead of a crash.

#include "platform/sdl/SdlLibrary.h"

#include <gtest/gtest.h>

namespace tolvo {
namespace {

TEST(SdlLibraryTest, LoadsTheSameSdlTheProgramLinks)
{
    const SdlLibrary* sdl = SdlLibrary::Shared();
    ASSERT_NE(sdl, nullptr) << SdlLibrary::SharedError();
    EXPECT_EQ(SdlLibrary::Shared(), sdl);
    EXPECT_EQ(sdl->InitSubSystem, &::SDL_InitSubSystem);
    EXPECT_EQ(sdl->OpenAudioDevice, &::SDL_OpenAudioDevice);
    EXPECT_EQ(sdl->GetAudioDeviceStatus, &::SDL_GetAudioDeviceStatus);
}

TEST(SdlLibraryTest, AMissingLibraryIsReportedNotLoaded)
{
    std::string error;
    EXPECT_EQ(SdlLibrary::Load("libtolvo-no-such-library.so.0", error), nullptr);
    EXPECT_NE(error.find("libtolvo-no-such-library.so.0"), std::string::npos) << error;
}

TEST(SdlLibraryTest, ALibraryWithoutSdlIsReportedNotUsed)
{
    std::string error;
    EXPECT_EQ(SdlLibrary::Load("libm.so.6", error), nullptr);
    EXPECT_NE(error.find("SDL_InitSubSystem"), std::string::npos) << error;
}

} // namespace
} // namespace tolvo
