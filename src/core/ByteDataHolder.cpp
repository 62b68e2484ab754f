/*
 * Owns a byte block through its whole life: it adopts or allocates it, copies, compares and prints
 * the first size_ bytes, and frees it at the end.
 */
#include "core/ByteDataHolder.h"

#include <cstdlib>
#include <cstring>

#include "core/HexUtil.h"
#include "core/StringUtil.h"

namespace velk {

ByteDataHolder::ByteDataHolder(uint8_t* data, uint32_t size)
    : data_(data), size_(data == nullptr ? 0 : size) {}

ByteDataHolder::ByteDataHolder(uint32_t size)
    : data_(static_cast<uint8_t*>(std::calloc(size == 0 ? 1 : size, 1))), size_(size) {
  // A failed allocation leaves an empty holder rather than one that claims bytes it lacks.
  if (data_ == nullptr) size_ = 0;
}

ByteDataHolder::~ByteDataHolder() {
  if (data_ != nullptr) std::free(data_);
}

bool ByteDataHolder::CopyTo(uint8_t* target, uint32_t capacity) const {
  if (capacity < size_) return false;
  // Tested before the pointer, so an empty holder copies successfully even to a null target.
  if (size_ == 0) return true;
  if (target == nullptr) return false;
  std::memcpy(target, data_, size_);
  return true;
}

bool ByteDataHolder::Equals(const uint8_t* bytes, uint32_t length) const {
  if (length != size_) return false;
  if (size_ == 0) return true;
  if (bytes == nullptr) return false;
  return std::memcmp(bytes, data_, size_) == 0;
}

std::string ByteDataHolder::ToHexString() const { return HexUtil::BytesToHex(data_, size_); }

}  // namespace velk
