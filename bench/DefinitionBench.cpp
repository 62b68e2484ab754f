// Building a device's definition from its file (done for every device at each logging start)
// and looking an operation up by mode (done by the device states on every control request).

#include <Poco/DOM/DOMParser.h>
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "core/XmlNode.h"
#include "devicedef/DeviceOperation.h"
#include "devicedef/DeviceOperationFactory.h"
#include "devicedef/OperationInfo.h"

namespace {

// The Device node is moved out of the parsed root, so it outlives root, which is destroyed on
// return. A root without such a direct child gives null; both benchmarks dereference the result,
// so the fixture must contain one.
std::unique_ptr<velk::XmlNode> PcsDevice() {
  std::ifstream in(std::string(VELK_BENCH_SOURCE_DIR) + "/tests/fixtures/devicexml/pcs_rtu.xml");
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Poco::XML::DOMParser parser;
  auto document = velk::XmlNode::ParseString(parser, text);
  auto root = std::make_unique<velk::XmlNode>(nullptr, document->documentElement());
  for (auto& child : root->children) {
    if (child->name == "lggrdev:Device") return std::move(child);
  }
  return nullptr;
}

// File reading and XML parsing stay outside the loop: an iteration times building from the ready
// node tree, listing the operation ids and destroying the result.
void BM_BuildDeviceOperation(benchmark::State& state) {
  auto device = PcsDevice();
  auto* factory = velk::DeviceOperationFactory::GetInstance();
  size_t operations = 0;
  for (auto _ : state) {
    auto operation = factory->CreateDevOpeFromNode("0101", *device, "pcs_rtu");
    operations = operation->GetOperationIdList().size();
    benchmark::DoNotOptimize(operation);
  }
  state.counters["operations"] = static_cast<double>(operations);
}
BENCHMARK(BM_BuildDeviceOperation);

void BM_GetOperationInfoByMode(benchmark::State& state) {
  auto device = PcsDevice();
  auto operation =
      velk::DeviceOperationFactory::GetInstance()->CreateDevOpeFromNode("0101", *device, "pcs_rtu");
  // One failed lookup keeps this false for the rest of the run, so the counter is 1 only when no
  // iteration missed.
  bool found = true;
  for (auto _ : state) {
    auto info = operation->GetOperationInfoByMode("Limit On");
    found = found && info != nullptr;
    benchmark::DoNotOptimize(info);
  }
  state.counters["found"] = found ? 1 : 0;
}
BENCHMARK(BM_GetOperationInfoByMode);

}  // namespace
