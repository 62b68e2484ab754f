/*
 * Converts property value bytes to numbers. Combine checks the buffer and gathers its bytes; the
 * conversions differ only in width, byte-order step and final cast. On failure they return 0,
 * which a caller cannot tell from a real zero.
 */
#include "echonet/EchonetVariableUtility.h"

#include <arpa/inet.h>

#include <string>

#include "core/ByteDataHolder.h"
#include "core/LoggerLog.h"

namespace velk {

namespace {

// The bytes put together first byte first; false (logged under `name`) for another size.
bool Combine(const std::shared_ptr<ByteDataHolder>& bytes, uint32_t size, const char* name,
             uint32_t* out) {
  if (!bytes) return false;
  if (bytes->data_ == nullptr || bytes->size_ != size) {
    VELK_LOG_D(EchonetVariableUtility::kLogTag, std::string(name) + " : Incorrect size");
    return false;
  }
  uint32_t value = 0;
  // Four bytes just fill the 32 bits; a larger size would shift the first ones out.
  for (uint32_t i = 0; i < size; ++i) value = (value << 8) | bytes->data_[i];
  *out = value;
  return true;
}

}  // namespace

int16_t EchonetVariableUtility::ConvertToShort(const std::shared_ptr<ByteDataHolder>& bytes) {
  uint32_t value = 0;
  if (!Combine(bytes, 2, "ConvertToShort", &value)) return 0;
  // On a little-endian host the value 0x1234 lies as 34 12. Combine gives 0x3412 and ntohs makes
  // it 0x1234 again. The signed cast comes last, so 0xFFFE becomes -2.
  return static_cast<int16_t>(ntohs(static_cast<uint16_t>(value)));
}

int32_t EchonetVariableUtility::ConvertToLong(const std::shared_ptr<ByteDataHolder>& bytes) {
  uint32_t value = 0;
  if (!Combine(bytes, 4, "ConvertToLong", &value)) return 0;
  return static_cast<int32_t>(ntohl(value));
}

uint8_t EchonetVariableUtility::ConvertTochar(const std::shared_ptr<ByteDataHolder>& bytes) {
  uint32_t value = 0;
  if (!Combine(bytes, 1, "ConvertTochar", &value)) return 0;
  // One byte has no order to undo.
  return static_cast<uint8_t>(value);
}

uint16_t EchonetVariableUtility::ConvertToUshort(const std::shared_ptr<ByteDataHolder>& bytes) {
  uint32_t value = 0;
  if (!Combine(bytes, 2, "ConvertToUshort", &value)) return 0;
  return ntohs(static_cast<uint16_t>(value));
}

uint32_t EchonetVariableUtility::ConvertToUlong(const std::shared_ptr<ByteDataHolder>& bytes) {
  uint32_t value = 0;
  if (!Combine(bytes, 4, "ConvertToUlong", &value)) return 0;
  return ntohl(value);
}

}  // namespace velk
