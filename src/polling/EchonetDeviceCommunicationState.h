#pragma once

namespace velk {

// One device of the ECHONET channel as the device-state command reports it.
struct EchonetDeviceCommunicationState {
  int channel = 4;
  // The address number of the device in channel 4.
  int address = 0;
  // 1 answered since its controller was created, 255 not yet, 0 while its communication error
  // is registered.
  int state = 0;
};

}  // namespace velk
