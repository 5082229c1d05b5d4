#include "device/Companion.h"

#include "platform/ControlSocket.h"
#include "platform/Messages.h"
#include "platform/Paths.h"

namespace tolvo {

std::string CompanionSocketPath()
{
    const std::string runtime = RuntimeDir();
    return runtime.empty() ? std::string() : runtime + "/ferrow/ctl";
}

bool NotifyCompanionProgram(const std::string& socketPath)
{
    const ControlRecord hello[] = { ControlRecord::Of(WM_COMPANION_HELLO) };
    return SendControlRecords(socketPath, hello);
}

} // namespace tolvo
