/*
 * Turns ECHONET Lite answer frames into device and property records and starts the host operations
 * that fetch them. DiscoverENDev and el_host_read_rt each run one ElHost operation, which fills a
 * list of 2048-byte frames, and hand those frames to the static DeviceInfoOf and PropertiesOf.
 * Both take values out through Extract, so a text property that a frame lacks becomes an empty
 * string rather than an error. The object code kept in a device record is what later reads and
 * writes are addressed with.
 */
#include "echonet/EchonetLite.h"

#include <cstdio>
#include <cstring>
#include <regex>

#include "core/HexUtil.h"
#include "core/LoggerLog.h"
#include "echonet/ElHost.h"
#include "echonet/MidFrame.h"
#include "echonet/MidRegistry.h"

namespace velk {

namespace {

const char kTag[] = "ENL";

// One value of a frame in host form; false when the stack cannot take it out.
struct Extracted {
  uint8_t type = 0;
  int length = 0;
  uint8_t value[kMidEdtSize] = {};
};

bool Extract(const uint8_t* frame, uint8_t epc, Extracted* out) {
  return MidGetResponseProperties(frame, epc, &out->type, &out->length, out->value, nullptr) ==
         kMidOk;
}

// A text from an EDT ends at its first zero byte.
std::string TextOf(const uint8_t* bytes, int length) {
  // The search is bounded by the length, so a text that fills its field without a zero byte is
  // taken whole.
  const void* zero = std::memchr(bytes, 0, length);
  const int size =
      zero != nullptr ? static_cast<int>(static_cast<const uint8_t*>(zero) - bytes) : length;
  return std::string(reinterpret_cast<const char*>(bytes), size);
}

// An empty result covers both a missing property and one with no bytes past `from`. With from = 2,
// a four-byte value gives the text of its last two bytes.
std::string PropertyText(const uint8_t* frame, uint8_t epc, int from = 0) {
  Extracted value;
  if (!Extract(frame, epc, &value) || value.length <= from) return "";
  return TextOf(value.value + from, value.length - from);
}

// 0x8A as six upper-case hex digits; "" when the frame does not hold it.
std::string MakerHex(const uint8_t* frame) {
  Extracted value;
  if (!Extract(frame, 0x8A, &value) || value.length < 3) return "";
  return HexUtil::BytesToHex(value.value, 3, true);
}

// The class code alone decides; the group byte is not looked at. The empty text is the signal by
// which DeviceInfoOf drops an object, for example a node profile 0x0EF001 with class 0xF0.
std::string DeviceTypeOf(uint8_t classCode) {
  switch (classCode) {
    case 0x79:
      return "HouseHoldSolarPowerGeneration";
    case 0x7D:
      return "StorageBattery";
    case 0x88:
      return "SmartMeter";
    default:
      return "";
  }
}

std::string TypeTextOf(uint8_t type) {
  switch (type) {
    case kMidTypeS16:
      return "int16";
    case kMidTypeS32:
      return "int32";
    case kMidTypeU8:
    case kMidTypeBytes:
      return "char";
    case kMidTypeU16:
      return "uint16";
    case kMidTypeU32:
      return "uint32";
    default:
      return "";
  }
}

// Two digits are the minimum, not a fixed width: 0x28 prints as "0x28", but 0x028801 prints as
// "0x28801". The longest text is ten characters and its end, which the buffer holds.
std::string Code(uint32_t value) {
  char text[16];
  snprintf(text, sizeof(text), "0x%02x", value);
  return text;
}

// The decimal places a unit such as "0.001kWh" gives (3, the unit becoming "kWh"); a number
// without a point after its first digit gives a power of ten ("100W": -2).
int16_t ScaleFromUnit(std::string* unit) {
  static const std::regex kNumber("[+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]+)?");
  std::smatch match;
  // A number of one character, as in "1W", gives scale 0, and the unit then keeps its digit.
  if (!std::regex_search(*unit, match, kNumber) || match.length(0) <= 1) return 0;
  // Copied out because the match refers into *unit, which is overwritten below.
  std::string number = match.str(0);
  if (number[0] == '+' || number[0] == '-') number.erase(0, 1);
  const int digits = static_cast<int>(number.size());
  // "0.001" has five characters; less the leading digit and the point that leaves 3. "100" gives 1
  // - 3 = -2.
  const int16_t scale =
      static_cast<int16_t>(digits > 1 && number[1] == '.' ? digits - 2 : 1 - digits);
  *unit = unit->substr(match.position(0) + match.length(0));
  return scale;
}

// The scale of a smart meter's cumulative amounts from its unit (0xE1).
int16_t MeterScale(uint8_t unit) {
  // Codes 0x01 to 0x04 are their own number of decimal places. 0x0A gives 9 - 10 = -1 (times 10)
  // and 0x0D gives -4 (times 10000). Other codes leave the raw value as it is.
  if (unit >= 0x01 && unit <= 0x04) return unit;
  if (unit >= 0x0A && unit <= 0x0D) return static_cast<int16_t>(0x09 - unit);
  return 0;
}

}  // namespace

std::shared_ptr<EchonetLite::EchonetDeviceInfo> EchonetLite::DeviceInfoOf(const uint8_t* frame) {
  if (frame == nullptr) return nullptr;
  // The source object starts at byte 4 of the frame. 0x028801 splits into group 0x02, class 0x88
  // and instance 0x01.
  const uint32_t seoj = MidGetEoj(frame + 4);
  const uint8_t classCode = static_cast<uint8_t>(seoj >> 8);
  const std::string type = DeviceTypeOf(classCode);
  if (type.empty()) return nullptr;
  auto info = std::make_shared<EchonetDeviceInfo>();
  info->device_type_ = type;
  info->model_ = PropertyText(frame, 0x8C);
  info->version_ = PropertyText(frame, 0x82, 2);
  info->class_group_code_ = static_cast<uint8_t>(seoj >> 16);
  info->class_code_ = classCode;
  info->serial_ = PropertyText(frame, 0x8D);
  info->eoj_ = seoj;
  const std::string maker = MakerHex(frame);
  if (!maker.empty()) info->manufacturer_code_ = "0x" + maker;
  Extracted identification;
  if (Extract(frame, 0x83, &identification) &&
      (identification.length == 17 || identification.length == 9)) {
    info->identification_number_ =
        "0x" + HexUtil::BytesToHex(identification.value, identification.length, true);
  }
  // The revision of this maker's solar units is meant to come from 0xF9, which no class table
  // describes, so the stack cannot take it out of a frame: it stays -1.
  return info;
}

// EPCs without a class, name or property entry in the stack's tables are skipped, so the list can
// be shorter than `epcs`: match entries by epc_, not by position.
EchonetLite::PropertyInfoList EchonetLite::PropertiesOf(const uint8_t* frame,
                                                        EchonetDeviceInfo* info,
                                                        const std::vector<uint8_t>& epcs) {
  if (frame == nullptr) return nullptr;
  const uint32_t seoj = MidGetEoj(frame + 4);
  const uint8_t classCode = static_cast<uint8_t>(seoj >> 8);
  auto list = std::make_shared<std::vector<std::shared_ptr<EchonetPropertyInfo>>>();
  for (const uint8_t epc : epcs) {
    const std::string where = "eoj[" + Code(seoj) + "]rEpc = [" + Code(epc) + "]";
    const MidClassInfo* classInfo = nullptr;
    if (MidFindClass(seoj, &classInfo) != kMidOk) {
      VELK_LOG_D(kTag, "<el_host_read_rt>:find anlz tbl err  " + where);
      continue;
    }
    const MidPropName* names = nullptr;
    if (MidFindNameTable(seoj, &names) != kMidOk) {
      VELK_LOG_D(kTag, "<el_host_read_rt>:find name tbl err  " + where);
      continue;
    }
    const MidPropInfo* property = nullptr;
    if (MidLookupProperty(seoj, epc, 0, &property) != kMidOk) {
      VELK_LOG_D(kTag, "<el_host_read_rt>:epc vl chk err  " + where);
      continue;
    }
    const MidPropName* name = nullptr;
    if (MidFindPropertyName(epc, names, &name) != kMidOk) continue;

    auto entry = std::make_shared<EchonetPropertyInfo>();
    char eojText[8];
    snprintf(eojText, sizeof(eojText), "%02X%02X%02X", (seoj >> 16) & 0xFF, (seoj >> 8) & 0xFF,
             seoj & 0xFF);
    entry->eoj_text_ = eojText;
    entry->class_code_ = classCode;
    entry->manufacturer_code_ = MakerHex(frame);
    entry->serial_ = PropertyText(frame, 0x8D);
    if (info != nullptr) info->class_code_ = classCode;
    entry->name_ = name->name;
    entry->epc_ = epc;
    Extracted value;
    // An EPC that the tables know but the frame does not deliver still gets an entry with its name
    // and unit, while value_ stays null and size_ 0. Users of the list must test value_.
    if (Extract(frame, epc, &value)) {
      entry->type_ = TypeTextOf(value.type);
      if (entry->type_.empty()) continue;
      entry->size_ = static_cast<uint16_t>(value.length);
      entry->value_ = std::make_shared<ByteDataHolder>(static_cast<uint32_t>(value.length));
      std::memcpy(entry->value_->data_, value.value, value.length);
      entry->value_text_ = HexUtil::BytesToHex(value.value, value.length);
    }
    if (name->unit != nullptr) entry->unit_ = name->unit;
    // Solar units and batteries carry the scale inside the unit text, which loses its number here.
    // A meter's scale comes from another property of the same frame, so a meter read has to ask
    // for 0xE1 beside its amounts.
    if (classCode == 0x79 || classCode == 0x7D) {
      entry->scale_ = ScaleFromUnit(&entry->unit_);
    } else if (classCode == 0x88 && !entry->unit_.empty()) {
      Extracted unit;
      // Without the meter's unit its amounts cannot be read: the walk ends.
      if (!Extract(frame, 0xE1, &unit)) break;
      entry->scale_ = MeterScale(unit.value[0]);
    }
    list->push_back(entry);
  }
  return list->empty() ? nullptr : list;
}

EchonetLite::DeviceInfoList EchonetLite::DiscoverENDev() {
  VELK_LOG_V(kTag, "DiscoverENDev : start");
  ElFrameList frames;
  ElHost host;
  if (host.RunDiscovery(&frames) == -1) return nullptr;
  auto list = std::make_shared<std::vector<std::shared_ptr<EchonetDeviceInfo>>>();
  for (const ElFrame& frame : frames) {
    std::shared_ptr<EchonetDeviceInfo> info = DeviceInfoOf(frame.data());
    // The answer of the node profile itself is among the frames of a discovery and is dropped here
    // with the other classes.
    if (info == nullptr) continue;
    VELK_LOG_D(kTag, "DiscoverENDev : Success. DevType = [" + info->device_type_ + "] Model = [" +
                         info->model_ + "] SrllNumber_ = [" + info->serial_ +
                         "] IdentificationNo = [" + info->identification_number_ + "]");
    list->push_back(info);
  }
  return list->empty() ? nullptr : list;
}

EchonetLite::PropertyInfoList EchonetLite::el_host_read_rt(
    const std::shared_ptr<EchonetDeviceInfo>& info, const std::vector<uint8_t>& epcs) {
  if (info == nullptr || epcs.empty()) return nullptr;
  ElFrameList frames;
  ElHost host;
  // A read counts only with exactly one answer frame.
  if (host.RunRead(&frames, info->eoj_, epcs) == -1 || frames.size() != 1) return nullptr;
  return PropertiesOf(frames.front().data(), info.get(), epcs);
}

int EchonetLite::WriteProperty(const std::shared_ptr<EchonetDeviceInfo>& info, uint8_t epc,
                               const std::string& valueText) {
  if (info == nullptr) return 0;
  ElHost host;
  // RunWrite reports success as 0, this method as 1, so the result is turned round.
  return host.RunWrite(epc, valueText, info->eoj_, info->device_type_, info->manufacturer_code_) ==
                 0
             ? 1
             : 0;
}

}  // namespace velk
