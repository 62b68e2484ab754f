#pragma once

#include <modbus.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velk::sim {

// One fault injected on demand. `remaining` counts the exchanges it still applies to; -1 is
// for ever. `wait` counts the exchanges of the device still to pass before the fault starts.
struct Fault {
  enum Kind {
    kMute,        // the device does not answer: receive status 0x04
    kParity,      // receive status 0x08
    kFraming,     // receive status 0x10
    kBadCrc,      // the answer's last check byte is flipped
    kException,   // a Modbus exception answer with code `value`
    kDelay,       // wait `value` ms before answering
    kOverlong,    // the reply record claims `value` bytes
    kStatus,      // (block) the reply block's status is `value`
    kCloseAfter,  // (block) only the first `value` reply bytes are written
    kNeverAnswer  // (block) the block is read and never answered
  };
  Kind kind = kMute;
  int value = 0;
  int remaining = -1;
  int wait = 0;
};

// One scripted answer of a vendor-ASCII device.
struct ScriptedReply {
  bool any_request = false;
  std::vector<uint8_t> request;
  // Answer body; the check code (when named) and the suffix follow it.
  std::vector<uint8_t> reply;
  std::string bcc;
  std::vector<uint8_t> suffix;
};

// A simulated device on a channel. Modbus devices carry a libmodbus context bound to one end of
// a socket pair and their register tables; libmodbus writes its answers into the pair.
class Device {
 public:
  enum Kind { kRtu, kTcp, kAscii };

  Device() = default;
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Creates the libmodbus context, the register tables and the socket pair (Modbus kinds).
  bool Open(std::string* error);

  std::string name_;
  Kind kind_ = kRtu;
  int channel_ = 0;
  // RTU slave address or ASCII device address (type-1 routing).
  int address_ = 0;
  // Modbus TCP endpoint as the device record names it, and the unit id.
  std::string ip_;
  int port_ = 502;
  int unit_ = 1;
  // Expected baud-rate index of the block and line byte of the port record; -1 = not compared.
  int baud_ = -1;
  int line_ = -1;
  std::vector<ScriptedReply> replies_;
  std::vector<Fault> faults_;
  // Register values from the scenario, applied by Open.
  std::map<int, uint16_t> holding_;
  std::map<int, uint16_t> input_;
  std::map<int, uint8_t> coils_;
  std::map<int, uint8_t> discrete_;

  // Exception code to answer the current exchange with (0: none).
  int pending_exception_ = 0;
  modbus_t* ctx_ = nullptr;
  modbus_mapping_t* mapping_ = nullptr;
  int pair_[2] = {-1, -1};
};

// What the simulator serves: the devices and the block faults per channel.
class Scenario {
 public:
  // Parses a scenario file; null with `error` = "FILE:LINE: reason" when it is malformed.
  static std::unique_ptr<Scenario> Load(const std::string& path, std::string* error);
  // The same from text (`name` stands for the file in messages).
  static std::unique_ptr<Scenario> Parse(const std::string& text, const std::string& name,
                                         std::string* error);

  Device* FindByName(const std::string& name);

  std::vector<std::unique_ptr<Device>> devices_;
  std::map<int, std::vector<Fault>> block_faults_;
};

// Encodes "8E1"-style line settings as the port record's line byte; -1 when malformed.
int EncodeLineText(const std::string& text);
// The ASCII check code named `bcc` over `body` (as the devices compute it); empty when unknown.
std::vector<uint8_t> AsciiCheckCode(const std::string& bcc, const std::vector<uint8_t>& body);
// CRC-16/MODBUS of the bytes.
uint16_t Crc16(const uint8_t* data, size_t length);

}  // namespace velk::sim
