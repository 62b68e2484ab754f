// Feeds reply bytes and text values from a device to every typed variable: reading, measuring,
// comparing, decoding and error evaluation must stay inside the received bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/XmlNode.h"
#include "devicedef/DeviceOperationInterface.h"
#include "devicedef/VariableInfoCreator.h"

namespace {

const char* const kTypes[] = {
    "char",       "int16",      "int32",      "int32S",    "int64",      "uint16",     "uint24",
    "uint32",     "uint32S",    "uint64",     "bitfield8", "bitfield16", "bitfield32", "hexBinary",
    "hexBinary2", "hexBinary3", "hexBinary4", "float",     "string",     "unit",       "csv"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t typeIndex = data[0] % (sizeof(kTypes) / sizeof(kTypes[0]));
  const int32_t address = data[1] % 64;
  const int32_t base = data[2] % 64;
  // The reply is copied to a block of its exact size so a sanitizer sees any overread.
  std::vector<uint8_t> reply(data + 3, data + size);
  const std::string text(reply.begin(), reply.end());

  velk::XmlNode node("lggrdev:VariableInfo");
  node.SetAttribute("Type", kTypes[typeIndex]);
  node.SetAttribute("Name", "F");
  node.SetAttribute("MeasurementId", "101");
  node.SetAttribute("Address", std::to_string(address));
  node.SetAttribute("Number", std::to_string(data[1] % 8));
  node.SetAttribute("Index", "1");
  node.SetAttribute("Bit", std::to_string(data[2] % 40));
  node.SetAttribute("bitmask", "0x0FFF");
  velk::VariablePtr v = velk::VariableInfoCreator::Create(node);
  if (v == nullptr) return 0;

  velk::DeviceOperationInterface sink;
  const int32_t length = static_cast<int32_t>(reply.size());
  const uint8_t* bytes = reply.empty() ? nullptr : reply.data();
  v->SetTextValue(text);
  v->Measure(sink, bytes, length, base);
  int32_t error = 0;
  v->Decode(bytes, length, base, &error);
  v->EqualsValue(bytes, length, base, text);
  v->TestBit(bytes, length, base, text);
  v->IsOwnBitSet();
  velk::VariableList errors, normals;
  v->EvaluateError(bytes, length, base, errors, normals, v);
  uint8_t buffer[16];
  v->EncodeText(text, buffer, sizeof(buffer), data[1] % 16);
  return 0;
}
