/*
 * Counts only changes from released to held, and queues a POWER_STATE_ON record only when the
 * display was off.
 */
#include "device/PowerSim.h"

namespace tolvo {

void SimPowerService::HoldAwake(bool hold)
{
    if (hold && !awakeHeld_)
        ++awakeRequests_;
    awakeHeld_ = hold;
}

void SimPowerService::SetDisplayPower(bool on)
{
    const bool wasOn = displayOn_;
    displayOn_ = on;
    if (on && !wasOn)
        queue_.Push(EncodeTransitionRecord(POWER_STATE_ON));
}

} // namespace tolvo
