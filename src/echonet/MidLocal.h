#pragma once

// The values of this node's own objects: reading and writing them through the class handlers,
// the value test, the set callback that frame writes pass through, and the defaults written
// into the node profile and the device objects. Values are in host form.

#include <cstdint>

#include "echonet/MidDefs.h"

namespace velk {

// Kinds a set callback is called with.
enum : int {
  kMidCallbackRead = 1,   // before a read: may veto it
  kMidCallbackStore = 2,  // store the value
};

// Stores a value of an object; `skipTest` 1 leaves out the class check. 0, 4, 11, 51 or 52.
int MidWriteLocalProperty(uint32_t eoj, uint8_t epc, int length, const uint8_t* value,
                          int skipTest);
int MidSetLocalProperty(uint32_t eoj, uint8_t epc, int length, const uint8_t* value);
int MidSetLocalPropertyRaw(uint32_t eoj, uint8_t epc, int length, const uint8_t* value);

// Reads a value of an object into a 255-byte buffer; unless `skipTest`, the result is the
// class check's verdict on the value read.
int MidReadLocalProperty(uint32_t eoj, uint8_t epc, int* length, uint8_t* value, int skipTest);
int MidGetLocalProperty(uint32_t eoj, uint8_t epc, int* length, uint8_t* value);
int MidGetLocalPropertyRaw(uint32_t eoj, uint8_t epc, int* length, uint8_t* value);

// The class check of a value (on a copy): 0, 4, 11, 30, 31, 51 or 52.
int MidCheckPropertyValue(uint32_t eoj, uint8_t epc, int length, const uint8_t* value);

// The set callback of the built-in objects: every read is allowed; a store passes the value
// test and keeps bit 15 of the node profile's unique identifier data (0xBF).
int ElHostPropertySetCallback(uint32_t eoj, uint8_t epc, uint8_t* value, uint8_t* pdc, int kind);

// Writes the node profile defaults: 0, 4 (a property map), 5 (no node profile) or 100 (a map,
// count or list not stored).
int MidSetDefNodeProf();
// Writes the defaults of every device object (eoj 0) or of the one with that EOJ (4 when there
// is none): 0, 4 or 100.
int MidSetDefDevObj(uint32_t eoj);

}  // namespace velk
