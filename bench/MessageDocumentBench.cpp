/*
 * Measures how fast a summary upload request of 5000 records is turned into text, and reports the
 * text size and the peak memory of the process. The document is built once before the timed loop,
 * so only the serialization is timed. The size of the last text stands for every iteration when
 * the byte rate is worked out.
 */
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

#include "core/TimeStamp.h"
#include "messages/CommandDocumentBuilder.h"
#include "messages/PVXMLDocument.h"
#include "messages/RequestDataElement.h"
#include "messages/SummaryRecordElement.h"
#include "messages/SunSummaryCreator.h"

namespace {

// A "ReceiveLog" request as the summary upload builds it, with `count` summary records.
std::unique_ptr<velk::PVXMLDocument> BuildSummaryRequest(int count) {
  auto time = velk::TimeStamp::CreateFromDateTimeString("2024-01-02 03:05:00");
  std::vector<std::shared_ptr<velk::PVXMLElement>> records;
  records.reserve(count);
  for (int i = 0; i < count; ++i) {
    // The numbers and the id text vary with i, so records differ: i = 41 gives 123497, 42 and
    // "011_1_41". Each record gets its own copy of the time stamp.
    records.push_back(std::make_shared<velk::SummaryRecordElement>(
        123456 + i, "02", 0, i + 1, "01" + std::to_string(i % 40) + "_1_" + std::to_string(i),
        std::make_shared<velk::TimeStamp>(*time)));
  }
  auto data = std::make_shared<velk::RequestDataElement>();
  data->AddChild(velk::SunSummaryCreator::Create(records, "L0001", "PS0001", "SN0001"));
  return velk::CreateCommandRequestDocument("1", "L0001", "PS0001", "ReceiveLog", data);
}

long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // This is a high-water mark for the whole process, so it includes building the document and
  // whatever ran earlier, and it never falls.
  return usage.ru_maxrss;  // kilobytes on Linux
}

void BM_SummaryDocumentToString(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const auto document = BuildSummaryRequest(count);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = document->ToString();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["records"] = count;
  state.counters["text_bytes"] = static_cast<double>(bytes);
  state.counters["peak_rss_kb"] = static_cast<double>(PeakRssKb());
}
BENCHMARK(BM_SummaryDocumentToString)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
