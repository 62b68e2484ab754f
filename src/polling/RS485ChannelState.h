#pragma once

#include <memory>

#include "polling/RS485ChannelResult.h"

namespace velk {

class RS485ChannelController;
class RS485DeviceState;

// The job of a channel controller: the device state its devices start in, whether the channel
// counts as logging, hooks around each cycle and whether the cycle thread goes on.
class RS485ChannelState {
 public:
  virtual ~RS485ChannelState() = default;
  // Null: the devices keep the state they were built with.
  virtual RS485DeviceState* GetInitialDeviceState() { return nullptr; }
  virtual bool IsLoggingState() { return false; }
  virtual void BeforeCycle(RS485ChannelController* /*controller*/) {}
  // After every reply and at the end of a cycle that sent nothing.
  virtual void AfterCycle(RS485ChannelController* /*controller*/) {}
  virtual bool IsContinue(RS485ChannelController* /*controller*/) { return false; }
};

// Continuous logging.
class RS485ChannelStateLogging : public RS485ChannelState {
 public:
  RS485DeviceState* GetInitialDeviceState() override;
  bool IsLoggingState() override { return true; }
  bool IsContinue(RS485ChannelController* /*controller*/) override { return true; }
};

// Carries setting commands.
class RS485ChannelStateSettingCommand : public RS485ChannelState {
 public:
  RS485DeviceState* GetInitialDeviceState() override;
  bool IsContinue(RS485ChannelController* /*controller*/) override { return true; }
};

// Reads the first device's serial number once.
class RS485ChannelStateGetSerial : public RS485ChannelState {
 public:
  RS485DeviceState* GetInitialDeviceState() override;
  void AfterCycle(RS485ChannelController* controller) override;
  bool IsContinue(RS485ChannelController* controller) override;
  RS485ChannelSerialResult* GetResult() { return result_.get(); }

 private:
  bool asked_ = false;
  std::unique_ptr<RS485ChannelSerialResult> result_ = std::make_unique<RS485ChannelSerialResult>();
};

// Identifies the device at one address, then reads its serial number when it has a way to.
class RS485ChannelStateScan : public RS485ChannelState {
 public:
  RS485DeviceState* GetInitialDeviceState() override;
  void AfterCycle(RS485ChannelController* controller) override;
  bool IsContinue(RS485ChannelController* controller) override;
  RS485ChannelScanResult* GetResult() { return result_.get(); }

 private:
  int phase_ = 1;
  std::unique_ptr<RS485ChannelScanResult> result_ = std::make_unique<RS485ChannelScanResult>();
};

// Checks which devices of the channel answer.
class RS485ChannelStateConnectionCheck : public RS485ChannelState {
 public:
  RS485DeviceState* GetInitialDeviceState() override;
  void AfterCycle(RS485ChannelController* controller) override;
  bool IsContinue(RS485ChannelController* controller) override;
  RS485ChannelConnectionResult* GetResult() { return result_.get(); }

 private:
  bool asked_ = false;
  std::unique_ptr<RS485ChannelConnectionResult> result_ =
      std::make_unique<RS485ChannelConnectionResult>();
};

}  // namespace velk
