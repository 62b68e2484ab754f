#pragma once

// The controller side of ECHONET Lite: finds the nodes on the local network and the objects
// they hold, reads properties of one remote object and writes one property to it. Each
// operation opens a UDP endpoint on port 3610 in the group 224.0.23.0, sends one request from
// the node profile 0x0EF001, waits for the answers and closes the endpoint again. The host's
// state (transaction ids, the request being answered, the nodes found) is process-wide: one
// operation runs at a time in the whole process, the others wait for it.

#include <cstdint>
#include <string>
#include <vector>

#include "echonet/MidRegistry.h"

namespace velk {

// A received frame that answered an operation, in a 2048-byte buffer (zero after the datagram).
using ElFrame = std::vector<uint8_t>;
using ElFrameList = std::vector<ElFrame>;

class ElHost {
 public:
  virtual ~ElHost() = default;

  // Get of the instance list S (0xD6) from every node profile on the group; the first node
  // that answers is recorded, and every readable property of every object it lists is read.
  // `responses` receives the node's answer, then one answer per object read. 0, or -1 (no node
  // answered, or the request could not be sent).
  int RunDiscovery(ElFrameList* responses);
  // Get of `epcs` (at most 253) and of 0x8A and 0x8D from `eoj` on the group; the first answer
  // goes into `responses`. 0 or -1.
  int RunRead(ElFrameList* responses, uint32_t eoj, const std::vector<uint8_t>& epcs);
  // SetC of `epc` with the value of `valueText` to `eoj` on the group (a storage battery of the
  // maker 0x000C2B is sent 0xF7 without data first). 0 when the value was accepted, else 1.
  // Like a read it goes to the group, so every node holding `eoj` takes the write: a device is
  // known by its EOJ alone, without an address to send to.
  int RunWrite(uint8_t epc, const std::string& valueText, uint32_t eoj,
               const std::string& deviceType, const std::string& manufacturerCode);

  // Turns a value text into the wire form of the property: comma lists of C numbers (decimal,
  // 0x hexadecimal, leading 0 octal), or "0x" and hex digits for byte properties. The EDT is a
  // 255-byte buffer. 0, or -1 for a text that is no such value.
  static int ParsePropertyValue(const std::string& text, const MidPropInfo* property, uint8_t* pdc,
                                uint8_t* edt);
};

}  // namespace velk
