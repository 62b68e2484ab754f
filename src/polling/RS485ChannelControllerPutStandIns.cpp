// Stand-ins for the control request queues and puts: until they land, the requests LoggingManager
// forwards are dropped and the set requests report that nothing was queued.
#include "polling/RS485ChannelController.h"

namespace velk {

void RS485ChannelController::RequestPvPcsLimitOn(double /*rate*/) {}
void RS485ChannelController::RequestPvPcsStop() {}
void RS485ChannelController::RequestPvPcsRestart() {}
bool RS485ChannelController::RequestPvPcsSet(const std::string& /*name*/, int /*value*/) {
  return false;
}
void RS485ChannelController::RequestBatteryLimitOn(const RateMap& /*rates*/) {}
void RS485ChannelController::RequestBatteryStop() {}
void RS485ChannelController::RequestBatteryRestart() {}
bool RS485ChannelController::RequestBatterySet(const std::vector<std::string>& /*keys*/,
                                               const std::string& /*name*/,
                                               const std::vector<double>& /*values*/) {
  return false;
}
void RS485ChannelController::RequestBatteryLimitOnForFcr(const RateMap& /*rates*/) {}
void RS485ChannelController::RequestBatteryLimitOnBat(const RateMap& /*rates*/) {}
bool RS485ChannelController::RequestFcrBatterySet(const std::vector<std::string>& /*keys*/,
                                                  const std::string& /*name*/,
                                                  const std::vector<double>& /*values*/) {
  return false;
}
bool RS485ChannelController::RequestBmcBatterySet(const std::vector<std::string>& keys,
                                                  const std::string& name,
                                                  const std::vector<double>& values) {
  return RequestFcrBatterySet(keys, name, values);
}
void RS485ChannelController::RequestPcsLimitOn(const RateMap& /*rates*/) {}
bool RS485ChannelController::RequestPcsSet(const std::string& /*name*/, int /*value*/) {
  return false;
}
bool RS485ChannelController::RequestDeviceControl(int /*deviceId*/, const std::string& /*mode*/) {
  return false;
}
void RS485ChannelController::PvPcsSendRequest() {}
void RS485ChannelController::BatterySendRequest() {}
void RS485ChannelController::FcrBatterySendRequest() {}
void RS485ChannelController::PcsSendRequest() {}
void RS485ChannelController::SendOutputRateNow() {}
bool RS485ChannelController::GetPcsOutputRate(double& /*rate*/) { return false; }
bool RS485ChannelController::SetBackwardFlowState(int /*state*/) { return true; }
std::vector<std::string> RS485ChannelController::GetOfsBatteries() const { return {}; }
std::vector<std::string> RS485ChannelController::GetFcrBatteries() const { return {}; }
std::vector<std::string> RS485ChannelController::GetBmcBatteries() const { return {}; }

}  // namespace velk
