#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace velk {

class ByteDataHolder;
class SequenceDevice;

// The controls' one door to the channels: the device commands of fluctuation suppression,
// battery mode control, frequency reserve and output control, and the exchanges of the schedule
// read-out. LoggingManager implements it and app/ installs it at start; until then, and in tests
// that install a fake, a quiet default answers: commands go nowhere and there is no channel.
class ChannelDoor {
 public:
  using RateMap = std::map<std::string, double>;
  // What a device lookup found.
  enum class Lookup { kFound, kNoModbusTcpChannel, kNoDevice };

  virtual ~ChannelDoor() = default;

  // ---- Device commands of fluctuation suppression ----
  // The PV-PCS limit (percent) to every PV-PCS.
  virtual void SetPvPcsLimitOn(double /*rate*/) {}
  virtual void StopPvPcs() {}
  virtual void RestartPvPcs() {}
  // The battery limits by device key.
  virtual void SetBatteryLimitOn(const RateMap& /*rates*/) {}
  virtual void StopBattery() {}
  virtual void RestartBattery() {}

  // ---- Analog self-consumption control ----
  // Wakes every channel so the new rate goes out at once.
  virtual void RequestExecute() {}
  // ---- Device commands of battery mode control ----
  // The PV-PCS limits by device key; "0000" addresses every PCS of a channel.
  virtual void SetPcsLimitOn(const RateMap& /*rates*/) {}
  // The battery command values (device units) by device key.
  virtual void SetBatteryLimitOnBat(const RateMap& /*commands*/) {}
  // The outage and restoration sequences of the devices that have them; true when any took it.
  virtual bool RequestPowerOutage() { return false; }
  virtual bool RequestPowerRestoration() { return false; }
  // Arms the board's RS485 stop frames in battery mode SCA (2), clears them in any other.
  virtual void SetFpgaCommand(int /*batteryMode*/) {}
  // ---- Frequency containment reserve ----
  // The battery commands (device units) by device key; the channels send them with the
  // reserve's send-retry count.
  virtual void SetBatteryLimitOnForFcr(const RateMap& /*commands*/) {}
  // Asks the channel that has the device for the device-definition operation `mode`.
  virtual void RequestDeviceControl(int /*deviceId*/, const std::string& /*mode*/) {}

  // ---- Output control ----
  // Switches the channels between output control (4) and fluctuation suppression (8).
  virtual void ChangeOutputControlMode(int /*mode*/) {}

  // ---- Operation-sequence frames of the schedule read-out ----
  // The device at `address` on the first running channel numbered `channel`, which must be a
  // Modbus TCP one, that has the operation sequence `sequence`; `device` is set when found.
  virtual Lookup FindSequenceDevice(int channel, int address, const std::string& sequence,
                                    std::shared_ptr<SequenceDevice>* device);
  // One exchange of a request (16-bit count, then the frame) with a device: the reply record
  // (16-bit frame length, status, frame), or none.
  virtual std::shared_ptr<ByteDataHolder> ExchangeFrame(int channel, int address,
                                                        const uint8_t* data, int length);

  // The installed door, or the quiet default. The pointer is not owned; null restores the
  // default.
  static ChannelDoor& Get();
  static void Install(ChannelDoor* door);
};

}  // namespace velk
