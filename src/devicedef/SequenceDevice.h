#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velk {

class ByteDataHolder;

// A device as a walk through one of its operation sequences sees it (the schedule read-out): the
// operations of a sequence, their names and request frames, the definition's variables and its
// clock decoding. RS485DeviceController implements it.
class SequenceDevice {
 public:
  virtual ~SequenceDevice() = default;

  // The operation ids of the sequence `mode`, or null.
  virtual std::shared_ptr<const std::vector<int32_t>> GetOperationSequence(
      const std::string& mode) = 0;
  // The mode of the operation, or empty.
  virtual std::string GetOperationName(int operationId) = 0;
  // Whether the operation's query skips addresses (reads a part of a longer table).
  virtual bool IsOperationQueryEnabled(int operationId) = 0;
  // The "Number" of the definition's variable `name`; 0 when it has none.
  virtual int GetVariableIntValue(const std::string& name) = 0;
  // The request of the operation (16-bit count, then the frame), or null.
  virtual std::shared_ptr<ByteDataHolder> GetOperationQueryData(int operationId) = 0;
  // The unix time the definition's clock registers hold, read from reply data that starts at
  // register `baseAddress`; 0 when there is none.
  virtual int DecodeUnixTime(const uint8_t* data, int length, int baseAddress) = 0;
};

}  // namespace velk
