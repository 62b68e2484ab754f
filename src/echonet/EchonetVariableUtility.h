#pragma once

#include <cstdint>
#include <memory>

namespace velk {

class ByteDataHolder;

// Turns the value bytes of a property read from an ECHONET Lite device into a number. The
// stack leaves 16- and 32-bit numbers in host order; each conversion puts the bytes together
// first byte first and applies the network-to-host conversion of its width, which gives the
// property's value back. A buffer of another size gives 0 (logged), a missing one 0 silently.
class EchonetVariableUtility {
 public:
  static constexpr const char* kLogTag = "ENVarUtl";

  static int16_t ConvertToShort(const std::shared_ptr<ByteDataHolder>& bytes);
  static int32_t ConvertToLong(const std::shared_ptr<ByteDataHolder>& bytes);
  static uint8_t ConvertTochar(const std::shared_ptr<ByteDataHolder>& bytes);
  static uint16_t ConvertToUshort(const std::shared_ptr<ByteDataHolder>& bytes);
  static uint32_t ConvertToUlong(const std::shared_ptr<ByteDataHolder>& bytes);
};

}  // namespace velk
