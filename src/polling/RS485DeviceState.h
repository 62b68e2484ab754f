#pragma once

#include <memory>

namespace velk {

class OperationInfo;
class RS485DeviceController;

// The state of one polled device: whether it takes part in a cycle, which operation it sends and
// how a judged reply or a communication error moves it on. States hold no data (everything lives
// in the device controller passed in), so each state class has a single shared instance.
class RS485DeviceState {
 public:
  virtual ~RS485DeviceState() = default;
  // Empty: nothing to send.
  virtual std::shared_ptr<OperationInfo> GetNextOperationInfo(RS485DeviceController* controller);
  virtual void CheckCondition(RS485DeviceController* controller) = 0;
  virtual void SetupNextOperation(RS485DeviceController* controller) = 0;
  virtual void Restart(RS485DeviceController* controller) = 0;
  virtual void CommunicationError(RS485DeviceController* controller, int errorCode) = 0;
  virtual void AnalyzeResponse(RS485DeviceController* controller) = 0;
  virtual bool IsAccessDevice(RS485DeviceController* controller);
};

#define VELK_DEVICE_STATE_DECLARE(Name)                                                            \
 public:                                                                                           \
  static Name* GetInstance();                                                                      \
  std::shared_ptr<OperationInfo> GetNextOperationInfo(RS485DeviceController* controller) override; \
  void CheckCondition(RS485DeviceController* controller) override;                                 \
  void SetupNextOperation(RS485DeviceController* controller) override;                             \
  void Restart(RS485DeviceController* controller) override;                                        \
  void CommunicationError(RS485DeviceController* controller, int errorCode) override;              \
  void AnalyzeResponse(RS485DeviceController* controller) override;                                \
  bool IsAccessDevice(RS485DeviceController* controller) override;                                 \
                                                                                                   \
 protected:                                                                                        \
  Name() = default;

// Runs the device's "Initialize" sequence once after start, then hands over to Logging.
class RS485DeviceStateInitialize : public RS485DeviceState {
  VELK_DEVICE_STATE_DECLARE(RS485DeviceStateInitialize)

 public:
  // Output control is on and the current "Initialize" operation writes an output limit.
  bool IsSkipOperation(RS485DeviceController* controller);

 private:
  void EndInitialize(RS485DeviceController* controller);
};

// Normal measurement: polls the device's default operations in turn.
class RS485DeviceStateLogging : public RS485DeviceState {
  VELK_DEVICE_STATE_DECLARE(RS485DeviceStateLogging)
};

// Polls like Logging after a communication error until the error ends or the device fails again.
class RS485DeviceStateConnectionErrorCheck : public RS485DeviceStateLogging {
  VELK_DEVICE_STATE_DECLARE(RS485DeviceStateConnectionErrorCheck)
};

// Sends nothing; waits one decision before checking the connection again.
class RS485DeviceStateAccessStop : public RS485DeviceState {
  VELK_DEVICE_STATE_DECLARE(RS485DeviceStateAccessStop)
};

// Sends the device's "Restart" operation.
class RS485DeviceStateRestart : public RS485DeviceState {
  VELK_DEVICE_STATE_DECLARE(RS485DeviceStateRestart)
};

// Polls operation 1 until the restarted device answers normally.
class RS485DeviceStateRestarting : public RS485DeviceState {
  VELK_DEVICE_STATE_DECLARE(RS485DeviceStateRestarting)
};

// Repeats the "IG-O-control" sequence while output control runs without a valid clock.
class RS485DeviceStateIGOControl : public RS485DeviceState {
  VELK_DEVICE_STATE_DECLARE(RS485DeviceStateIGOControl)
};

// Maintenance: identifies the device with its "scan" operation; goes on to read the serial
// number when the definition has a "serial" operation.
class RS485DeviceStateScan : public RS485DeviceState {
  VELK_DEVICE_STATE_DECLARE(RS485DeviceStateScan)
};

// Maintenance: reads the serial number with the "serial" operation.
class RS485DeviceStateGetSerial : public RS485DeviceState {
  VELK_DEVICE_STATE_DECLARE(RS485DeviceStateGetSerial)
};

// Maintenance: polls operation 1 once and notes whether the device answered.
class RS485DeviceStateConnectionCheck : public RS485DeviceState {
  VELK_DEVICE_STATE_DECLARE(RS485DeviceStateConnectionCheck)
};

// Reverse power flow: sends "Stop" until the PCS acknowledges it.
class RS485DeviceStateSendStopCommand : public RS485DeviceState {
  VELK_DEVICE_STATE_DECLARE(RS485DeviceStateSendStopCommand)
};

// Reverse power flow: sends "Restart" until the PCS acknowledges it.
class RS485DeviceStateSendRecoveryCommand : public RS485DeviceState {
  VELK_DEVICE_STATE_DECLARE(RS485DeviceStateSendRecoveryCommand)
};

// Reverse power flow: polls operation 1 until the device answers normally, then clears the flow.
class RS485DeviceStateWaitingForRecovery : public RS485DeviceState {
  VELK_DEVICE_STATE_DECLARE(RS485DeviceStateWaitingForRecovery)
};

// The states that run one named sequence of the device once and then return to the state the
// controller saved.
class RS485DeviceSequenceState : public RS485DeviceState {
 public:
  std::shared_ptr<OperationInfo> GetNextOperationInfo(RS485DeviceController* controller) override;
  void CheckCondition(RS485DeviceController* controller) override;
  void SetupNextOperation(RS485DeviceController* controller) override;
  void Restart(RS485DeviceController* controller) override;
  void CommunicationError(RS485DeviceController* controller, int errorCode) override;
  void AnalyzeResponse(RS485DeviceController* controller) override;
  bool IsAccessDevice(RS485DeviceController* controller) override;

 protected:
  RS485DeviceSequenceState(int sequence, const char* tag) : sequence_(sequence), tag_(tag) {}

 private:
  const int sequence_;
  const char* const tag_;
};

#define VELK_SEQUENCE_STATE_DECLARE(Name) \
 public:                                  \
  static Name* GetInstance();             \
                                          \
 protected:                               \
  Name();

class RS485DeviceStateOControl : public RS485DeviceSequenceState {
  VELK_SEQUENCE_STATE_DECLARE(RS485DeviceStateOControl)

 public:
  bool IsAccessDevice(RS485DeviceController* controller) override;
};

class RS485DeviceStateBStart : public RS485DeviceSequenceState {
  VELK_SEQUENCE_STATE_DECLARE(RS485DeviceStateBStart)
};

class RS485DeviceStateBStop : public RS485DeviceSequenceState {
  VELK_SEQUENCE_STATE_DECLARE(RS485DeviceStateBStop)
};

class RS485DeviceStateComFaultStop : public RS485DeviceSequenceState {
  VELK_SEQUENCE_STATE_DECLARE(RS485DeviceStateComFaultStop)
};

class RS485DeviceStatePowerOutage : public RS485DeviceSequenceState {
  VELK_SEQUENCE_STATE_DECLARE(RS485DeviceStatePowerOutage)
};

class RS485DeviceStatePowerRestoration : public RS485DeviceSequenceState {
  VELK_SEQUENCE_STATE_DECLARE(RS485DeviceStatePowerRestoration)

 public:
  std::shared_ptr<OperationInfo> GetNextOperationInfo(RS485DeviceController* controller) override;
};

#undef VELK_SEQUENCE_STATE_DECLARE
#undef VELK_DEVICE_STATE_DECLARE

}  // namespace velk
