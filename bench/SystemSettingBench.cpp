// Loading SystemSetting.xml of a large plant (500 device addresses on 20 channels, 100 PCS) and
// the device queries that the channels, commands and controls ask of it. BM_SettingsBytes gives
// the heap the parsed settings keep while the daemon runs, for the measured plant of 8 channels x
// 31 devices of the sample's PCS model: `bytes` (everything a load keeps), `bytes_per_device`, and
// `tree_bytes`, what the `logger` tree would take as an XmlNode tree.
//
// The board programs that Load runs for the identity attributes are answered in-process, so the
// figures show the settings work itself rather than process start-up.

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BenchRoot.h"
#include "core/DeviceUtility.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/PackageVersionUtil.h"
#include "core/ProcessRunner.h"
#include "core/RootPath.h"
#include "logs/ErrorRateLog.h"
#include "logs/LoggerAnalogLog.h"
#include "logs/OutputScheduleLog.h"
#include "logs/RawDataLog.h"
#include "settings/SettingsForCore.h"
#include "settings/SystemSettingXmlManager.h"

namespace {

// Twenty channels of 25 addresses give 500 devices, numbered 1 to 500 across the channels. The
// literal maxDeviceId in PlantText and the fixed names and ids in the queries below rest on these
// values.
constexpr int kChannels = 20;
constexpr int kAddressesPerChannel = 25;
constexpr int kPcs = 100;

// Writes each PCS twice: in pcsList with its ratings and in channelList as an address. Both loops
// must number channels and addresses alike for the two entries to agree. For device 26 the first
// loop gives interface 25 / 25 + 1 = 2 and address 25 % 25 + 1 = 1, and the second loop reaches id
// 26 at channel 2, address 1.
std::string PlantText() {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<logger timestamp=\"20250101000000\" serial=\"SN-BENCH\" appversion=\"3.0,1.2\" "
      "version=\"4.1,2.0\" loggerId=\"L-1\" plantId=\"P-1\" planeName=\"Bench\">\n"
      "<general><loggerIp>10.0.0.2</loggerIp><serverUrl>mqtt://h:1/t</serverUrl>"
      "<cloudCooperation>1</cloudCooperation><useMqtt>1</useMqtt>"
      "<system><summaryPeriod>2</summaryPeriod></system></general>\n<deviceList><pcsList>\n";
  for (int i = 1; i <= kPcs; ++i) {
    const std::string n = std::to_string(i);
    // The ratings vary with i, the output from 40 to 49 and the battery power from 45 to 51: PCS
    // 12 gets 42 and 50.
    text += "<pcs pcsName=\"DEV-" + n + "\" manufacturer=\"M\" model=\"P\"><pcsGeneral>" +
            "<rs485Interface>" + std::to_string((i - 1) / kAddressesPerChannel + 1) +
            "</rs485Interface><communicationAddress>" +
            std::to_string((i - 1) % kAddressesPerChannel + 1) +
            "</communicationAddress><timeout>1000</timeout><ratedOutput>" +
            std::to_string(40 + i % 10) + "</ratedOutput><solarBatteryPower>" +
            std::to_string(45 + i % 7) + "</solarBatteryPower></pcsGeneral></pcs>\n";
  }
  text += "</pcsList></deviceList>\n<channelList maxDeviceId=\"500\">\n";
  int id = 0;
  for (int c = 1; c <= kChannels; ++c) {
    text += "<channel no=\"" + std::to_string(c) +
            "\"><baudRate>9600</baudRate><receptionInterval>10</receptionInterval><addressList>\n";
    for (int a = 1; a <= kAddressesPerChannel; ++a) {
      // The increment has to come before the type test below, which reads the new id: 100 is still
      // a PCS, 101 is the first Meter. The PCS therefore fill channels 1 to 4 exactly.
      const std::string n = std::to_string(++id);
      text += "<address no=\"" + std::to_string(a) + "\"><deviceId>" + n +
              "</deviceId><deviceName>DEV-" + n +
              "</deviceName><modbusAddress>1</modbusAddress><type>" +
              (id <= kPcs ? "PCS" : "Meter") +
              "</type><manufacturer>M</manufacturer><model>X</model>"
              "<deviceSettingFile>dev</deviceSettingFile><comInterval>10</comInterval>"
              "<ignoreMeasurementList><measurementId>101</measurementId></ignoreMeasurementList>"
              "</address>\n";
    }
    text += "</addressList></channel>\n";
  }
  text += "</channelList>\n</logger>\n";
  return text;
}

// A temporary root holding the plant's settings, and the board programs answered in-process.
velk::SystemSettingXmlManager* Manager() {
  // The four-thread run enters here from all its threads. call_once lets one of them do the set-up
  // and holds the others until it is finished, so none gets a manager without its plant.
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string root = velk::bench::MakeTemporaryRoot("bench");
    velk::SettingsForCore::Install();
    std::filesystem::create_directories(root + "/tmp");

    // The runner needs its answers and must be installed before Load below, or the load would
    // start the real programs. The generator's answer is the same serial that PlantText writes.
    auto runner = std::make_shared<velk::RecordingProcessRunner>();
    runner->SetResult(velk::DeviceUtility::kGeneratorPath, 0, "SN-BENCH\n");
    runner->SetResult(velk::PackageVersionUtil::kDpkgPath, 0, "");
    velk::ProcessRunner::Install(runner);

    const std::string live = velk::FileUtil::GetInstance()->GetSystemSettingPath();
    // An ofstream creates no directories, so the parent has to exist first. The stream on the next
    // line is a temporary: it is flushed and closed at the end of its statement, before Load runs.
    std::filesystem::create_directories(std::filesystem::path(live).parent_path());
    std::ofstream(live) << PlantText();
    // Without a loaded plant the queries would time lookups in empty settings, so a failed load
    // ends the program.
    if (!velk::SystemSettingXmlManager::GetInstance()->Load()) std::abort();
    // The first load brought the daemon's log files up (through the logger manager); the figures
    // are taken without them.
    velk::ErrorRateLog::Close();
    velk::RawDataLog::Close();
    velk::OutputScheduleLog::Close();
    velk::LoggerAnalogLog::Close();
    velk::LoggerLog::Close();
  });
  return velk::SystemSettingXmlManager::GetInstance();
}

// Repeats the load on the shared manager, which already holds the records of the load before, so
// the figure is that of a reload.
void BM_Load(benchmark::State& state) {
  velk::SystemSettingXmlManager* manager = Manager();
  for (auto _ : state) benchmark::DoNotOptimize(manager->Load());
}

void BM_GetDeviceKeyByIdLast(benchmark::State& state) {
  velk::SystemSettingXmlManager* manager = Manager();
  // Id 500 is the last address written, channel 20, address 25, so a search in document order
  // would pass all the others first. The text is built ahead of the loop to keep its formatting
  // out of the time.
  const std::string id = std::to_string(kChannels * kAddressesPerChannel);
  for (auto _ : state) benchmark::DoNotOptimize(manager->GetDeviceKeyById(id));
}

// DEV-250 is address 25 of channel 10, halfway through the 500 addresses.
void BM_GetDeviceIdByNameMiddle(benchmark::State& state) {
  velk::SystemSettingXmlManager* manager = Manager();
  for (auto _ : state) benchmark::DoNotOptimize(manager->GetDeviceIdByName("DEV-250"));
}

void BM_FindDeviceInfoByKey(benchmark::State& state) {
  velk::SystemSettingXmlManager* manager = Manager();
  for (auto _ : state) benchmark::DoNotOptimize(manager->FindDeviceInfoByKey("2025"));
}

void BM_GetDeviceInfoByKey(benchmark::State& state) {
  velk::SystemSettingXmlManager* manager = Manager();
  for (auto _ : state) benchmark::DoNotOptimize(manager->GetDeviceInfoByKey("0425"));
}

// Id 100 is the last one written with type PCS, so this asks about a device at the edge of the PCS
// range.
void BM_IsPcsDevice(benchmark::State& state) {
  velk::SystemSettingXmlManager* manager = Manager();
  for (auto _ : state) benchmark::DoNotOptimize(manager->IsPcsDevice("100"));
}

void BM_GetAllDeviceInfo(benchmark::State& state) {
  velk::SystemSettingXmlManager* manager = Manager();
  for (auto _ : state) {
    // A new vector for each pass, so its growth and the release of its shared pointers are timed
    // together with the query.
    std::vector<std::shared_ptr<velk::XmlDeviceInfo>> all;
    manager->GetAllDeviceInfo(all);
    benchmark::DoNotOptimize(all.data());
  }
}

void BM_GetTotalPcsCapacity(benchmark::State& state) {
  velk::SystemSettingXmlManager* manager = Manager();
  for (auto _ : state) benchmark::DoNotOptimize(manager->GetTotalPcsCapacity());
}

void BM_GetCommunicationState(benchmark::State& state) {
  velk::SystemSettingXmlManager* manager = Manager();
  for (auto _ : state) benchmark::DoNotOptimize(manager->GetCommunicationState());
}

// The plant the polling measurement runs: 8 channels x 31 addresses as the sample writes them.
std::string MeasuredPlantText() {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<logger timestamp=\"20250101000000\" serial=\"SN-BENCH\" loggerId=\"L-1\" "
      "plantId=\"P-1\">\n<general><loggerIp>10.0.0.2</loggerIp>"
      "<system><summaryPeriod>1</summaryPeriod></system></general>\n<channelList>";
  int id = 0;
  // The channel numbers skip 4, but the device ids run on without a gap: channel 5 starts at id 3
  // * 31 + 1 = 94, and the last id is 248.
  for (int channel : {1, 2, 3, 5, 6, 7, 8, 9}) {
    text += "\n\t<channel no=\"" + std::to_string(channel) +
            "\"><baudRate>9600</baudRate><receptionInterval>1</receptionInterval><addressList>";
    for (int address = 1; address <= 31; ++address) {
      const std::string a = std::to_string(address);
      text += "\n\t\t<address no=\"" + a + "\"><deviceId>" + std::to_string(++id) +
              "</deviceId><deviceName>PCS-" + std::to_string(channel) + "-" + a +
              "</deviceName><enable_measurement_time>1</enable_measurement_time>"
              "<enable_error_time>1</enable_error_time><modbusAddress>" +
              a +
              "</modbusAddress><errorWaitingTime>60</errorWaitingTime><type>PCS</type>"
              "<subtype>PV</subtype><manufacturer>SampleMaker</manufacturer><model>SP50</model>"
              "<modelVersion>1.0</modelVersion><deviceSettingFile>lggrdev_sample_pcs"
              "</deviceSettingFile><databit>3</databit><stopbit>0</stopbit><parity>0</parity>"
              "<comInterval>1</comInterval><comIntervalUnit>1</comIntervalUnit>"
              "<comEnabled>1</comEnabled></address>";
    }
    text += "</addressList></channel>";
  }
  return text + "\n</channelList>\n</logger>\n";
}

// The XML text, the parser and this reference to the DOM document end with the return, so a heap
// reading taken after the call does not count the text.
std::unique_ptr<velk::XmlNode> MeasuredPlantTree() {
  Poco::XML::DOMParser parser;
  parser.setEncoding("UTF-8");
  Poco::AutoPtr<Poco::XML::Document> document =
      velk::XmlNode::ParseString(parser, MeasuredPlantText());
  return std::make_unique<velk::XmlNode>(nullptr, document->documentElement());
}

// Bytes in blocks now allocated from malloc's arenas. Large blocks that malloc maps on their own
// are reported in another field and are not part of this.
size_t HeapInUse() { return mallinfo2().uordblks; }

void BM_SettingsBytes(benchmark::State& state) {
  // Called for its set-up alone: the process runner and the core settings must be in place before
  // the separate manager below loads.
  Manager();
  double kept = 0;
  double tree = 0;
  for (auto _ : state) {
    // A manager of its own: the figures are those of one load's records and nothing else.
    auto manager = std::make_unique<velk::SystemSettingXmlManager>();
    malloc_trim(0);
    // The baseline is taken after the manager is made, so the manager object itself is not in the
    // figures, only what the parse and the load add.
    const size_t base = HeapInUse();
    std::unique_ptr<velk::XmlNode> parsed = MeasuredPlantTree();
    // This must be read before the tree is handed over on the next line, as the load may free or
    // keep parts of it.
    tree = static_cast<double>(HeapInUse() - base);
    // SkipWithError does not leave the loop body, so the lines below still run and the manager is
    // still released.
    if (!manager->LoadFromString(std::move(parsed))) state.SkipWithError("load failed");
    kept = static_cast<double>(HeapInUse() - base);
    // Releases this load's records before the next pass takes its baseline.
    manager.reset();
  }
  // Both figures are overwritten in each pass, so the counters show the last pass and not a mean.
  state.counters["bytes"] = kept;
  // 248 is the 8 channels times 31 addresses of MeasuredPlantText and has to follow any change to
  // its loops.
  state.counters["bytes_per_device"] = kept / 248;
  state.counters["tree_bytes"] = tree;
}

}  // namespace

// Registered first, so by default it runs before the repeated loads of BM_Load have churned the
// heap.
BENCHMARK(BM_SettingsBytes)->Iterations(3);
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetDeviceKeyByIdLast);
BENCHMARK(BM_GetDeviceIdByNameMiddle);
BENCHMARK(BM_FindDeviceInfoByKey);
BENCHMARK(BM_GetDeviceInfoByKey);
BENCHMARK(BM_IsPcsDevice);
BENCHMARK(BM_GetAllDeviceInfo);
BENCHMARK(BM_GetTotalPcsCapacity);
BENCHMARK(BM_GetCommunicationState);
// The same lookup from four threads on the one shared manager, to set against the single-thread
// figure above.
BENCHMARK(BM_GetDeviceKeyByIdLast)->Threads(4);
