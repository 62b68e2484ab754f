#pragma once

// An ECHONET Lite object code (EOJ: class group, class, instance) to and from the 3 bytes it
// takes in a frame or a node-profile list. Both the frame code and the object registry write
// EOJs, so this stands below both.

#include <cstdint>

namespace velk {

int MidPutEoj(uint32_t eoj, uint8_t* bytes);  // 4 for no buffer
uint32_t MidGetEoj(const uint8_t* bytes);     // 0 for no buffer

}  // namespace velk
