// The classes the stack knows. Five have tables and handlers of their own; every other class
// has no properties beyond the super class's and passes each call on to it.

#include "echonet/MidClasses.h"

namespace velk {

namespace {

// A single zeroed row. Property tables end at EPC 0, so a walk over this one stops at once without
// needing a null test.
const MidPropInfo kNoProps[] = {{}};

// Any failure of the super class's handler becomes kMidErrArgument, so its own error code does not
// reach the caller. The length is zeroed on that path so that a caller cannot take a stale count
// for data.
int GenericGet(MidObjInfo* object, uint8_t epc, int* length, uint8_t* value, int flags) {
  if (MidSuperGet(object, epc, length, value, flags) == kMidOk) return kMidOk;
  if (length != nullptr) *length = 0;
  return kMidErrArgument;
}

// Flattens errors in the same way as GenericGet. The length is passed by value here, so there is
// nothing to reset.
int GenericSet(MidObjInfo* object, uint8_t epc, int length, const uint8_t* value, int flags) {
  return MidSuperSet(object, epc, length, value, flags) == kMidOk ? kMidOk : kMidErrArgument;
}

// A class of the table by class group and class (e.g. 0x0131).
constexpr MidClassInfo Generic(uint32_t groupAndClass) {
  // The shift leaves the lowest byte 0, the place where object codes such as 0x05FF01 carry their
  // instance number. For example, 0x0131 becomes 0x013100.
  return MidClassInfo{groupAndClass << 8, GenericGet, GenericSet, MidSuperCheck, kNoProps};
}

}  // namespace

// Kept apart from kMidClassTable, which has no row for the super class: code that wants its
// handlers or properties has to use this object.
const MidClassInfo kMidSuperClassInfo = {kMidClassSuper, MidSuperGet, MidSuperSet, MidSuperCheck,
                                         kMidSuperProps};

// The last row has class 0 and null handlers, so a walk must test the class code before calling
// through a row. A class with its own behaviour has a full row in place of Generic(), and its get,
// set, check and property table must belong together: a mismatched table would describe properties
// that the handlers do not serve. The Generic rows are in ascending code order, which is worth
// keeping when one is added.
const MidClassInfo kMidClassTable[] = {
    Generic(0x0024),
    Generic(0x0131),
    Generic(0x0132),
    Generic(0x0136),
    Generic(0x0137),
    Generic(0x0138),
    Generic(0x013A),
    Generic(0x013B),
    Generic(0x013C),
    Generic(0x013D),
    Generic(0x013E),
    Generic(0x013F),
    Generic(0x0140),
    Generic(0x0141),
    Generic(0x0144),
    Generic(0x0147),
    Generic(0x0148),
    Generic(0x0149),
    Generic(0x0150),
    Generic(0x0151),
    Generic(0x0152),
    Generic(0x0153),
    Generic(0x0154),
    Generic(0x0262),
    Generic(0x0268),
    Generic(0x0269),
    Generic(0x026A),
    Generic(0x026C),
    Generic(0x026D),
    Generic(0x0270),
    Generic(0x0271),
    Generic(0x0274),
    Generic(0x0275),
    Generic(0x0276),
    Generic(0x0277),
    Generic(0x0278),
    {kMidClassSolarPower, MidSolarPowerGet, MidSolarPowerSet, MidSolarPowerCheck,
     kMidSolarPowerProps},
    {kMidClassStorageBattery, MidStorageBatteryGet, MidStorageBatterySet, MidStorageBatteryCheck,
     kMidStorageBatteryProps},
    Generic(0x0284),
    Generic(0x0285),
    Generic(0x0286),
    {kMidClassSmartMeter, MidSmartMeterGet, MidSmartMeterSet, MidSmartMeterCheck,
     kMidSmartMeterProps},
    Generic(0x0299),
    Generic(0x029D),
    Generic(0x03B0),
    Generic(0x03B1),
    Generic(0x03B3),
    Generic(0x03B4),
    Generic(0x03B5),
    Generic(0x03B6),
    Generic(0x03BA),
    Generic(0x03BC),
    Generic(0x03BD),
    Generic(0x03BE),
    Generic(0x03BF),
    Generic(0x03C0),
    Generic(0x03C1),
    Generic(0x03C2),
    Generic(0x03C3),
    Generic(0x03C4),
    Generic(0x03C7),
    Generic(0x03C8),
    Generic(0x03C9),
    Generic(0x03CA),
    Generic(0x03CB),
    Generic(0x03CC),
    Generic(0x03CD),
    Generic(0x03CF),
    Generic(0x03D0),
    Generic(0x03D1),
    Generic(0x03D2),
    Generic(0x0402),
    Generic(0x0403),
    Generic(0x0404),
    Generic(0x0405),
    Generic(0x05FE),
    {kMidClassController, MidControllerGet, MidControllerSet, MidControllerCheck,
     kMidControllerProps},
    {kMidClassNodeProfile, MidNodeProfileGet, MidNodeProfileSet, MidNodeProfileCheck,
     kMidNodeProfileProps},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Pairs a class with its property names, ending with class 0. Classes made by Generic() have no
// entry, so a lookup must cope with finding none. The order differs from kMidClassTable, so the
// two cannot be indexed in parallel; a new class with its own names needs a row in both.
const MidNameTableEntry kMidNameTables[] = {
    {kMidClassSuper, kMidSuperNames},
    {kMidClassNodeProfile, kMidNodeProfileNames},
    {kMidClassStorageBattery, kMidStorageBatteryNames},
    {kMidClassSmartMeter, kMidSmartMeterNames},
    {kMidClassController, kMidControllerNames},
    {kMidClassSolarPower, kMidSolarPowerNames},
    {0, nullptr},
};

}  // namespace velk
