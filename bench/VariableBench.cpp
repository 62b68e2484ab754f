/*
 * Measures how fast one device reply is decoded into measurement values. The variables are built
 * once from XML attributes; each pass then hands the same reply bytes to every variable, which
 * reports its result through the sink's SetMeasurementValue. The sink is emptied at the start of a
 * pass, so after the loop it holds the values of the last pass alone.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/XmlNode.h"
#include "devicedef/DeviceOperationInterface.h"
#include "devicedef/VariableInfoCreator.h"

namespace {

// Keeps the values it is handed, as a device controller's sink does.
class RecordingSink : public velk::DeviceOperationInterface {
 public:
  void SetMeasurementValue(const std::string& branch, const std::string& id, int32_t scale,
                           double value, const std::string&, const std::string&,
                           const std::string&) override {
    values.push_back({branch, id, scale, value});
  }
  struct Value {
    std::string branch;
    std::string id;
    int32_t scale;
    double value;
  };
  std::vector<Value> values;
};

// 60 variables of the common types over a 120-register reply.
std::vector<velk::VariablePtr> MakeVariables() {
  const char* types[] = {"int16", "uint16", "int32", "uint32S", "float", "char"};
  std::vector<velk::VariablePtr> variables;
  int32_t address = 0;
  // Each round of six types advances the address by 1 + 1 + 2 + 2 + 2 + 1 = 9 registers, so 60
  // variables cover registers 0 to 89 of the reply.
  for (int i = 0; i < 60; ++i) {
    velk::XmlNode node("lggrdev:VariableInfo");
    const std::string type = types[i % 6];
    node.SetAttribute("Type", type);
    node.SetAttribute("Name", "V" + std::to_string(i));
    node.SetAttribute("MeasurementId", std::to_string(101100 + i));
    node.SetAttribute("Address", std::to_string(address));
    node.SetAttribute("ScaleFactor", "1");
    if (i % 5 == 0) node.SetAttribute("bitmask", "0x7FFF");
    if (i % 7 == 0) node.SetAttribute("maxvalue", "100000");
    variables.push_back(velk::VariableInfoCreator::Create(node));
    // The new variable is used without a null check, so each name in types must be one that Create
    // accepts.
    variables.back()->SetBranchNumber(0);
    address += (type == "int32" || type == "uint32S" || type == "float") ? 2 : 1;
  }
  return variables;
}

void BM_Measure60Variables(benchmark::State& state) {
  const auto variables = MakeVariables();
  std::vector<uint8_t> reply(240);
  for (size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(i * 13 + 1);
  RecordingSink sink;
  // Room for more than 60 values, and clear keeps it, so the vector need not grow while timed if
  // each variable reports once.
  sink.values.reserve(64);
  for (auto _ : state) {
    sink.values.clear();
    for (const auto& v : variables) {
      v->Measure(sink, reply.data(), static_cast<int32_t>(reply.size()), 0);
    }
    benchmark::DoNotOptimize(sink.values.data());
  }
  state.counters["values"] = static_cast<double>(sink.values.size());
  // Counts variables measured, not values reported.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 60);
}
BENCHMARK(BM_Measure60Variables);

}  // namespace
