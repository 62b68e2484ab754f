// The forced rate broadcast at stop and the rate kept at a mode change belong to the broadcast
// cycles; until those land a channel sends nothing and reports no rate.
#include "polling/RS485ChannelController.h"

namespace velk {

void RS485ChannelController::SendOutputRateNow() {}
bool RS485ChannelController::GetPcsOutputRate(double& /*rate*/) { return false; }

}  // namespace velk
