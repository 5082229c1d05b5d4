/*
 * Joins the program and the device integration in both directions. StartStatus builds the
 * integration object, and until then the forwarding calls do nothing or answer false. The
 * integration asks back through the DeviceHost methods, for which this object passes itself as the
 * host. The main player is fetched anew through a function at each such call, so a player made
 * later, or already gone, is seen as it is.
 */
#include "app/DeviceLink.h"

#include "app/Language.h"
#include "app/Settings.h"
#include "device/Companion.h"
#include "ui/TimeFormat.h"

namespace tolvo {

DeviceLink::DeviceLink(
    MessageLoop& loop, Registry& registry, DeviceBackends backends, std::function<Player*()> mainPlayer)
    : loop_(loop)
    , registry_(registry)
    , backends_(backends)
    , mainPlayer_(std::move(mainPlayer))
{
}

void DeviceLink::StartStatus(const LanguageStrings& language)
{
    const Settings& settings = ProgramSettings();
    DeviceSetup setup;
    setup.power.debugOn = settings.DebugOn.load(std::memory_order_relaxed) != 0;
    setup.power.offLcdSeconds = settings.OffLCD.load(std::memory_order_relaxed);
    setup.power.acOffLcdSeconds = settings.ACOffLCD.load(std::memory_order_relaxed);
    setup.power.safeMode = settings.SafeMode != 0;
    setup.phone.debugOn = setup.power.debugOn;
    setup.phone.flightModeText = language.flightModeText.data();
    setup.phone.noServiceText = language.noServiceText.data();
    // Built only here, because the setup takes its values from the loaded settings and the
    // language strings.
    device_ = std::make_unique<DeviceIntegration>(loop_, registry_, backends_, *this, std::move(setup));
    device_->StartPhoneStatus();
    NotifyCompanionProgram(CompanionSocketPath()); // best effort: nothing happens without one
    device_->StartPowerStatus();
}

void DeviceLink::StartRequests()
{
    if (!device_)
        return;
    device_->TakePowerRequests();
    device_->OpenTelephonyLine();
}

void DeviceLink::StartTimers()
{
    if (device_)
        device_->StartTimers();
}

void DeviceLink::StopTimers()
{
    if (device_)
        device_->StopTimers();
}

void DeviceLink::Shutdown()
{
    if (device_)
        device_->Shutdown();
}

bool DeviceLink::OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    // False before StartStatus.
    return device_ && device_->OnMessage(message, wParam, lParam);
}

void DeviceLink::AfterMessage()
{
    if (device_)
        device_->FollowMusic();
}

bool DeviceLink::OnTimer(uint32_t id) { return device_ && device_->OnTimer(id); }

PlayerState DeviceLink::MusicState()
{
    // No player counts as Stopped, so a caller needs no null case of its own.
    Player* player = mainPlayer_();
    return player ? player->GetState() : PlayerState::Stopped;
}

// Pauses a playing item, resumes a paused one.
void DeviceLink::TogglePlayPause()
{
    if (playPause_) {
        playPause_();
        return;
    }
    Player* player = mainPlayer_();
    if (!player)
        return;
    // Any state other than Stopped and Paused is taken as playing and gets paused; Play serves
    // both for resuming and for starting.
    const PlayerState state = player->GetState();
    if (state != PlayerState::Stopped && state != PlayerState::Paused)
        player->Pause();
    else
        player->Play();
}

bool DeviceLink::InForeground() { return loop_.Backend().IsForeground(); }

void DeviceLink::SendToBackground()
{
    loop_.Backend().ShowWindow(ShowCommand::Minimize);
    // Posted rather than called, so the focus loss is handled when the loop next dispatches, after
    // this method has returned.
    PostMessage(loop_.Window(), WM_KILLFOCUS, 0, 0);
}

bool DeviceLink::ClockText(std::u16string& text)
{
    // The picture is read from the settings at each call, so a changed format counts from the next
    // text on.
    return FormatTimePicture(ProgramSettings().TimeFormat, CurrentLocalTime(), MaxClockText, text);
}

} // namespace tolvo
