#include "outputcontrol/OutputControlRs485DeviceManager.h"

namespace velk {

OutputControlRs485DeviceManager::OutputControlRs485DeviceManager() = default;

OutputControlRs485DeviceManager::~OutputControlRs485DeviceManager() = default;

void OutputControlRs485DeviceManager::StartLogging() {}

void OutputControlRs485DeviceManager::StopLogging() {}

void OutputControlRs485DeviceManager::ProcOutputControl() {}

}  // namespace velk
