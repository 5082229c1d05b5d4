// SDL loaded at run time: the loaded functions are the very ones a program
// linking SDL calls (one SDL state for window and sound), a library that
// cannot be loaded gives a reason instead of a crash, and the threads of ours
// that use SDL's audio leave none of SDL's memory behind.

#include "platform/sdl/SdlDevicePool.h"
#include "platform/sdl/SdlLibrary.h"

#include "../../support/TestFolders.h"

#include <gtest/gtest.h>

#include <thread>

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

// SDL keeps data for each thread that calls it and frees it by itself only
// for its own threads. A player starts a decode thread for every track, each
// of which starts SDL's audio (to count the devices, to open one): those
// threads must give the data back, or the player grows at every track.
TEST(SdlLibraryTest, ThreadsThatUsedSdlAudioLeaveNoneOfSdlsMemory)
{
    test::ScopedEnvironment env;
    env.Set("SDL_AUDIODRIVER", "dummy");
    const SdlLibrary* sdl = SdlLibrary::Shared();
    ASSERT_NE(sdl, nullptr) << SdlLibrary::SharedError();
    ASSERT_NE(sdl->TLSCleanup, nullptr);
    const SdlAudio kept(*sdl); // running throughout, as while a device is kept for the next track
    ASSERT_TRUE(kept.Started());
    const int before = SDL_GetNumAllocations();
    for (int track = 0; track < 20; ++track) {
        std::thread([sdl] {
            const SdlAudio audio(*sdl);
            EXPECT_TRUE(audio.Started());
            sdl->GetNumAudioDevices(0);
        }).join();
    }
    EXPECT_EQ(SDL_GetNumAllocations(), before);
}

} // namespace
} // namespace tolvo
