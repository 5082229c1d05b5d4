#pragma once
// The program's side of the device integration: the main player, the window
// and the settings as the power, call and phone-status logic needs them, and
// the start-up steps, messages, timers and shutdown the Application hands on.
//
// Main thread only.

#include "device/DeviceIntegration.h"
#include "engine/Player.h"
#include "platform/MessageLoop.h"
#include "platform/Registry.h"

#include <functional>
#include <memory>

namespace tolvo {

struct LanguageStrings;

class DeviceLink final : public DeviceHost {
public:
    // `mainPlayer` gives the main player (null while there is none).
    DeviceLink(MessageLoop& loop, Registry& registry, DeviceBackends backends, std::function<Player*()> mainPlayer);
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    // Start-up: the phone status, the companion program's notice and the
    // power status, once the settings and the language strings are there.
    // (The status bar renders the texts it shows.)
    void StartStatus(const LanguageStrings& language);
    // Start-up: the power requests and the telephony lines, once the players exist.
    void StartRequests();
    void StartTimers();
    void StopTimers();
    void Shutdown();
    bool OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
    // After every message: what follows the music (the keep-awake request).
    void AfterMessage();
    bool OnTimer(uint32_t id);

    // Null before StartStatus.
    DeviceIntegration* Device() { return device_.get(); }
    // What pauses and resumes the music for a call: the program's own
    // play/pause (which also keeps its position timer and paused marker).
    // Without one the main player is paused and resumed directly.
    void SetPlayPause(std::function<void()> toggle) { playPause_ = std::move(toggle); }

    // DeviceHost
    PlayerState MusicState() override;
    void TogglePlayPause() override;
    bool InForeground() override;
    void SendToBackground() override;
    bool ClockText(std::u16string& text) override;

private:
    MessageLoop& loop_;
    Registry& registry_;
    DeviceBackends backends_;
    std::function<Player*()> mainPlayer_;
    std::unique_ptr<DeviceIntegration> device_;
    std::function<void()> playPause_;
};

} // namespace tolvo
