// Writing a settings tree with many sibling elements, as the start-up rewrite of a
// SystemSetting.xml that carries thousands of unknown elements does, and a received definition
// element of many siblings, as AddDeviceForLogger writes it. The streamed write, the DOM copy of
// a tree and the straight write of a DOM node must grow linearly with the number of siblings (the
// reported complexity); BM_ImportNodeThenSerialise is the write by way of the DOM library's own
// copy, which grows with their square.

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/SAX/XMLReader.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "BenchRoot.h"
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

// A received definition root of that many empty siblings, parsed as the command parses it.
Poco::AutoPtr<Poco::XML::Document> WideDefinition(int siblings) {
  std::string text =
      "<lggrdev:Devices xmlns:lggrdev=\"urn:velk:devicedef:1\" FileName=\"wide.xml\" "
      "Version=\"1.0\">";
  for (int i = 0; i < siblings; ++i) text += "<a/>";
  text += "</lggrdev:Devices>";
  Poco::XML::DOMParser parser;
  parser.setEncoding("UTF-8");
  parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
  parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
  return velk::XmlNode::ParseString(parser, text);
}

void BM_WriteDomNodeToFile(benchmark::State& state) {
  static const std::string path = velk::bench::MakeTemporaryRoot("domwrite") + "/wide.xml";
  const Poco::AutoPtr<Poco::XML::Document> document =
      WideDefinition(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(velk::XmlNode::WriteDomNodeToFile(path, document->documentElement()));
  }
  state.counters["elements/s"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                    benchmark::Counter::kIsIterationInvariantRate);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_WriteDomNodeToFile)
    ->RangeMultiplier(10)
    ->Range(500, 50000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_ImportNodeThenSerialise(benchmark::State& state) {
  const Poco::AutoPtr<Poco::XML::Document> document =
      WideDefinition(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Poco::AutoPtr<Poco::XML::Document> copy = new Poco::XML::Document;
    Poco::AutoPtr<Poco::XML::Node> imported = copy->importNode(document->documentElement(), true);
    copy->appendChild(imported);
    benchmark::DoNotOptimize(velk::XmlNode::Serialise(copy).size());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ImportNodeThenSerialise)
    ->RangeMultiplier(4)
    ->Range(500, 8000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNSquared);

}  // namespace
