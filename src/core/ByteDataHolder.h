#pragma once

#include <cstdint>
#include <string>

namespace velk {

// An owned block of bytes (a device frame, a check code, a reply record) handed between
// threads by std::shared_ptr. The block comes from malloc and is released with free.
class ByteDataHolder {
 public:
  // Adopts a block allocated with malloc; the holder frees it. A null block holds no bytes.
  ByteDataHolder(uint8_t* data, uint32_t size);
  // Allocates size zeroed bytes.
  explicit ByteDataHolder(uint32_t size);
  virtual ~ByteDataHolder();

  ByteDataHolder(const ByteDataHolder&) = delete;
  ByteDataHolder& operator=(const ByteDataHolder&) = delete;

  // Copies size_ bytes to target; false (nothing copied) when capacity is smaller than size_.
  bool CopyTo(uint8_t* target, uint32_t capacity) const;
  bool Equals(const uint8_t* bytes, uint32_t length) const;
  // Two lower-case hex digits per byte, no separator.
  std::string ToHexString() const;

  uint8_t* data_;
  // Bytes in use; a producer may lower it below the allocated size.
  uint32_t size_;
};

}  // namespace velk
