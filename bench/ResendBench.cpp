// The documents of the resends at their largest: a ReceiveMeasurementData chunk of 10000 summary
// records (stored-data resend) and a ReceiveError list of 10000 error records (unsent error
// resend), built from their records and rendered to text. Counters: ms per document and the
// text's bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "BenchRoot.h"
#include "core/TimeStamp.h"
#include "messages/ErrorRecordElement.h"
#include "messages/SummaryRecordElement.h"
#include "server/ServerSendCommandRequest.h"
#include "server/ServerSendCommandRequestCreator.h"
#include "storage/StatusLogData.h"

namespace {

using velk::ServerSendCommandRequestCreator;

// Times how long it takes to turn a full set of records into XML text. Each benchmark sets the
// root, builds its records once outside the timed loop, and hands them with the matching creator
// function to RunDocument, which does the timing and sets the counters. The records come from
// fixed start times and the loop index, so the input is the same on every run.
constexpr int kRecords = 10000;

ServerSendCommandRequestCreator::Records MeasurementRecords() {
  ServerSendCommandRequestCreator::Records records;
  records.reserve(kRecords);
  const auto time = velk::TimeStamp::CreateFromDateTimeString("2026-03-01 00:00:00");
  for (int i = 0; i < kRecords; ++i) {
    // A copy for each record, so that Add moves this record's time and not the shared start.
    auto at = std::make_shared<velk::TimeStamp>(*time);
    // One minute apart: the last record, i = 9999, falls on 2026-03-07 22:39:00.
    at->Add(Poco::Timestamp::resolution(), 60 * i);
    // The last six digits cycle through 40 values, so i = 41 gives "010101101101".
    records.push_back(std::make_shared<velk::SummaryRecordElement>(
        123456 + i, "2", 1, i + 1, "0101" + std::string("01") + std::to_string(101100 + i % 40),
        at));
  }
  return records;
}

ServerSendCommandRequestCreator::Records ErrorRecords() {
  ServerSendCommandRequestCreator::Records records;
  records.reserve(kRecords);
  const auto time = velk::TimeStamp::CreateFromDateTimeString("2026-03-01 00:00:00");
  for (int i = 0; i < kRecords; ++i) {
    auto at = std::make_shared<velk::TimeStamp>(*time);
    // Ten seconds apart, so the last row is at 2026-03-02 03:46:30.
    at->Add(Poco::Timestamp::resolution(), 10 * i);
    velk::StatusLogData row;
    row.time_ = at->ToString();
    // Levels alternate while codes repeat every 100 rows, so a code keeps its level: E0 is always
    // "2", E1 always "R2".
    row.error_level_ = i % 2 == 0 ? "2" : "R2";
    row.physical_id_ = "0102";
    row.error_code_ = "E" + std::to_string(i % 100);
    row.error_detail_ = "overheat";
    row.device_name_ = "PCS-A";
    row.device_number_ = "1";
    records.push_back(row.CreateErrorRecordElement(0));
  }
  return records;
}

// Builds the document from the records, then renders it; one iteration is one whole document.
template <class Create>
void RunDocument(benchmark::State& state, const ServerSendCommandRequestCreator::Records& records,
                 Create create) {
  // Overwritten by each iteration, so the counter shows the last document's size.
  size_t bytes = 0;
  double totalMs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto request = create(records);
    std::string text = request->GetXmlText();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
    // The clock is read before the request and the text are destroyed, so "ms" leaves out their
    // release, which the library's own loop time includes.
    totalMs +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["ms"] = state.iterations() > 0 ? totalMs / state.iterations() : 0;
  // Counts records rather than documents, so the items rate is records per second.
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["records"] = kRecords;
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_ReceiveMeasurementData10000(benchmark::State& state) {
  velk::bench::UseRootOrTemporary("resend");
  const auto records = MeasurementRecords();
  RunDocument(state, records, &ServerSendCommandRequestCreator::CreateReceiveMeasurementData);
}
BENCHMARK(BM_ReceiveMeasurementData10000)->Unit(benchmark::kMillisecond);

void BM_ReceiveErrorList10000(benchmark::State& state) {
  velk::bench::UseRootOrTemporary("resend");
  const auto records = ErrorRecords();
  RunDocument(state, records, &ServerSendCommandRequestCreator::CreateReceiveErrorList);
}
BENCHMARK(BM_ReceiveErrorList10000)->Unit(benchmark::kMillisecond);

}  // namespace
