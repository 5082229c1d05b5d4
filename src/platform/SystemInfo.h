#pragma once
// Facts about the machine the program logs at start.

#include <string>

namespace tolvo {

// The machine's model as its maker names it (DMI product name, else the
// device-tree model), else the kernel's uname text ("Linux 6.1.0 aarch64").
// At most 255 characters. Any thread.
std::string OemText();

} // namespace tolvo
