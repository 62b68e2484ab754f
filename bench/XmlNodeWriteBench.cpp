// Writing a settings tree with many sibling elements, as the start-up rewrite of a
// SystemSetting.xml that carries thousands of unknown elements does. Both the streamed write and
// the DOM copy must grow linearly with the number of siblings (the reported complexity).

#include <Poco/AutoPtr.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "core/XmlNode.h"

namespace {

std::unique_ptr<velk::XmlNode> WideTree(int siblings) {
  auto tree = std::make_unique<velk::XmlNode>("logger");
  tree->SetAttribute("serial", "SN-BENCH");
  for (int i = 0; i < siblings; ++i) {
    tree->children.push_back(std::make_unique<velk::XmlNode>("unknown"));
    tree->children.back()->SetText(std::to_string(i));
  }
  return tree;
}

void BM_SerialiseTree(benchmark::State& state) {
  const auto tree = WideTree(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = tree->SerialiseTree();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["elements/s"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                    benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SerialiseTree)->RangeMultiplier(10)->Range(500, 50000)->Complexity(benchmark::oN);

void BM_ToDomElement(benchmark::State& state) {
  const auto tree = WideTree(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Poco::AutoPtr<Poco::XML::Document> document = new Poco::XML::Document;
    Poco::AutoPtr<Poco::XML::Element> element = tree->ToDomElement(document);
    benchmark::DoNotOptimize(element.get());
  }
  state.counters["elements/s"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                    benchmark::Counter::kIsIterationInvariantRate);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ToDomElement)->RangeMultiplier(10)->Range(500, 50000)->Complexity(benchmark::oN);

}  // namespace
