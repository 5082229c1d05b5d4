#pragma once
// The loop backend without a screen: for tests and for TOLVO_VIDEO=memory.
// It has no system events of its own; tests inject input by posting the
// messages the SDL backend would post. Window operations are recorded so
// tests can check them.

#include "platform/LoopBackend.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace tolvo {

class HeadlessBackend final : public LoopBackend {
public:
    bool CreateWindow(const WindowOptions& options, WindowHandle window) override;
    void DestroyWindow() override;
    void WaitEvents(int timeoutMs) override;
    void Wake() override;
    void ShowWindow(ShowCommand command) override;
    void SetForeground() override;
    bool IsForeground() const override;
    void SetCursor(CursorKind cursor) override;
    void ShowMessageBox(const std::u16string& caption, const std::u16string& text) override;

    // Main thread (tests). What the program did to its window.
    bool HasWindow() const { return window_ != NoWindow; }
    WindowOptions Options() const { return options_; }
    bool Minimized() const { return minimized_; }
    CursorKind Cursor() const { return cursor_; }
    const std::vector<std::u16string>& MessageBoxes() const { return messageBoxes_; }

private:
    std::mutex mutex_;
    std::condition_variable woken_;
    bool wakePending_ = false;
    WindowHandle window_ = NoWindow;
    WindowOptions options_;
    bool minimized_ = false;
    bool foreground_ = false;
    CursorKind cursor_ = CursorKind::Arrow;
    std::vector<std::u16string> messageBoxes_; // "caption: text"
};

} // namespace tolvo
