#pragma once
// Facts about the machine and the process environment the program starts in.

#include <string>
#include <string_view>

namespace tolvo {

// The machine's model as its maker names it (DMI product name, else the
// device-tree model), else the kernel's uname text ("Linux 6.1.0 aarch64").
// At most 255 characters. Any thread.
std::string OemText();

// The value of environment variable `name`; empty when it is unset. Any
// thread; the view stays valid while nobody changes that variable (the
// program sets none of its own).
std::string_view Env(const char* name);

// True under a desktop session (DISPLAY or WAYLAND_DISPLAY set), which sizes
// the window and turns the picture itself. Any thread, as Env.
bool HasDesktop();

} // namespace tolvo
