/*
 * Answers telephony calls from scripted tables and counters instead of a device. A successful
 * Initialize stores the window that Deliver posts to until Shutdown clears it. Call records are
 * looked up by call handle alone, whichever lines are open.
 */
#include "device/TelephonySim.h"

#include "device/DeviceMessages.h"
#include "platform/ByteOrder.h"
#include "platform/Clock.h"

#include <algorithm>

namespace tolvo {

uint32_t SimLineService::Initialize(
    std::u16string_view appName, WindowHandle window, uint32_t& deviceCount, uint32_t& apiVersion)
{
    (void)appName;
    ++initializeAttempts_;
    // The signed difference survives tick wraparound: at 0xFFFFFFF0 with a limit of 0x10 it is
    // -32, so still too early.
    if (static_cast<int32_t>(GetTickCount() - reinitUntil_) < 0)
        return LINEERR_REINIT;
    window_ = window;
    deviceCount = deviceCount_;
    apiVersion = LineApiHighVersion;
    return 0;
}

uint32_t SimLineService::NegotiateApiVersion(uint32_t device, uint32_t low, uint32_t high, uint32_t& version)
{
    (void)low;
    if (negotiationFails_.contains(device))
        return LINEERR_NODEVICE;
    version = high;
    return 0;
}

uint32_t SimLineService::Open(uint32_t device, uint32_t version, LineHandle& line)
{
    (void)version;
    if (openFails_.contains(device))
        return LINEERR_NODEVICE;
    line = nextLine_++;
    open_.insert(line);
    return 0;
}

uint32_t SimLineService::GetCallInfo(CallHandle call, std::span<uint8_t> record)
{
    // Counted before the checks, so refused asks count too.
    ++callInfoAsks_;
    largestRecord_ = std::max(largestRecord_, static_cast<uint32_t>(record.size()));
    auto found = calls_.find(call);
    if (found == calls_.end() || record.size() < 36)
        return LINEERR_INVALCALLHANDLE;
    Call& info = found->second;
    const uint32_t total = ReadLittleEndian32(record.data() + CallInfoTotalSizeOffset);
    const uint32_t needed = info.neededSize;
    // Grows after the copy: with 100 and growBy 50, this ask reports 100 and the next 150.
    info.neededSize += info.growBy;
    WriteLittleEndian32(record.data() + CallInfoNeededSizeOffset, needed);
    // Too little room still returns 0, with only the needed size written; callers must compare
    // sizes.
    if (needed > total || needed > record.size())
        return 0;
    WriteLittleEndian32(record.data() + CallInfoUsedSizeOffset, needed);
    WriteLittleEndian32(record.data() + CallInfoMediaModeOffset, info.mediaMode);
    return 0;
}

void SimLineService::Close(LineHandle line) { open_.erase(line); }

// Open lines stay in open_ until closed.
void SimLineService::Shutdown() { window_ = NoWindow; }

bool SimLineService::Deliver(uint32_t state, CallHandle call)
{
    if (window_ == NoWindow)
        return false;
    return PostMessage(window_, CallStateMessage { state, call });
}

} // namespace tolvo
