#pragma once

#include <cstdint>
#include <string>

#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "core/StringUtil.h"
#include "core/XmlNode.h"

namespace velk {

// Reading rules shared by the device entry parsers of SystemSetting.xml: integer texts in the
// system's base-0 form, values read only when their text is set, the three-decimal rule of the
// rating texts, and the RS485 communication block that several entry kinds carry.
class XmlDataEntryRules {
 public:
  virtual ~XmlDataEntryRules() = default;

  // Upper limits of the communication block.
  static constexpr uint32_t kMaxTimeout = 99999;
  static constexpr uint32_t kMaxDelimiterBytes = 16;

  // The leading number of the text (base 0: "0x" hexadecimal, leading "0" octal), 0 when the
  // text holds none. The conversion's error flag is deliberately not looked at: the settings
  // file has always been read this way, so "08" reads as 0.
  static int32_t ReadInt(const std::string& text) { return StringUtil::ToInt(text); }
  static uint32_t ReadUnsigned(const std::string& text) {
    return static_cast<uint32_t>(StringUtil::ToInt(text));
  }
  static double ReadDouble(const std::string& text) { return StringUtil::ToDouble(text); }

  // Reads the text only when it is not empty, so an empty element keeps the default.
  static void ReadIntIfSet(const std::string& text, int32_t& field) {
    if (!text.empty()) field = ReadInt(text);
  }
  static void ReadUnsignedIfSet(const std::string& text, uint32_t& field) {
    if (!text.empty()) field = ReadUnsigned(text);
  }

  // Rating texts keep at most three decimals: a value that rounding to three decimals would
  // lower is logged (D, `message`) and replaced by the rounded value in "%f" form; any other
  // text is kept as written.
  static std::string ApplyThreeDecimalRule(const std::string& text, const std::string& tag,
                                           const std::string& message);

  // Reads one child of an entry when it belongs to the communication block; false when the
  // child is not one of its elements. `delimitersIfSet` makes delimiterType and delimiterBytes
  // keep their defaults when their text is empty. Records without an expression number (the
  // string sensor) pass kHasExpressionNo false and so ignore "ExpressionNo". The block's
  // element names are the same in every kind, so the PCS names serve them all.
  template <bool kHasExpressionNo, typename Record>
  static bool ReadCommunicationElement(const XmlNode& child, const std::string& tag,
                                       bool delimitersIfSet, Record& record) {
    const std::string& name = child.name;
    const std::string& text = child.text;
    if (name == kPcsKeyRs485Interface) {
      record.rs485_interface_ = ReadInt(text);
    } else if (name == kPcsKeyCommunicationAddress) {
      record.communication_address_ =
          static_cast<decltype(record.communication_address_)>(ReadInt(text));
    } else if (name == kPcsKeyTimeout) {
      // A negative text turns into a large unsigned value and so fails the check too.
      record.timeout_ = ReadUnsigned(text);
      if (record.timeout_ > kMaxTimeout) {
        VELK_LOG_D(tag, "timeout_ value is out of range.");
        record.timeout_ = 0;
      }
    } else if (name == kPcsKeyRs485Mode) {
      record.rs485_mode_ = ReadInt(text);
    } else if (name == kPcsKeyExpressionNo) {
      if constexpr (kHasExpressionNo) {
        record.expression_no_ = ReadInt(text);
      } else {
        return false;
      }
    } else if (name == kPcsKeyDelimiterType) {
      if (!delimitersIfSet || !text.empty()) record.delimiter_type_ = ReadInt(text);
    } else if (name == kPcsKeyDelimiterBytes) {
      if (!delimitersIfSet || !text.empty()) {
        record.delimiter_bytes_ = ReadUnsigned(text);
        if (record.delimiter_bytes_ > kMaxDelimiterBytes) {
          VELK_LOG_D(tag, "delimiter_bytes_ value is out of range.");
          record.delimiter_bytes_ = 0;
        }
      }
    } else {
      return false;
    }
    return true;
  }

  // The attributes every connected-device entry carries (kind, enabled flag text, name, serial,
  // device number), each length or range out of bounds noted at level D under `tag`. The
  // entries read the enabled flag differently, so it comes back as text.
  struct ConnectedDeviceFields {
    std::string kind;
    std::string enabled_text;
    std::string name;
    std::string serial;
    uint32_t device_number = 0;
  };
  static ConnectedDeviceFields ReadConnectedDevice(const XmlNode& node, const std::string& tag);
};

}  // namespace velk
