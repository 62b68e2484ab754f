// The request frames of every device definition we ship or test with, in every protocol and
// check code, for controllers in several states: each frame, the frame cut after "Number" that
// a write of several registers keeps for its echo, and what building told the controller, all
// equal to the golden text under tests/fixtures/frames (set VELK_UPDATE_GOLDEN=1 to rewrite it).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/ByteDataHolder.h"
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/XmlNode.h"
#include "devicedef/DeviceOperation.h"
#include "devicedef/DeviceOperationFactory.h"
#include "devicedef/OperationInfo.h"
#include "devicedef/RecordingController.h"
#include "settings/FunctionMode.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// What a controller answers while a frame is built.
struct ControllerState {
  int32_t slave_address;
  int32_t unit_id;
  int32_t mode;
  int32_t server_rate;
  float control_output_rate;
  float rated_output;
  float solar_battery_power;
  int32_t control_mode;
  int32_t power_company_order;
  bool step_control;
  bool plant_id;
  // The daemon's device controllers answer 0 to the first address asked for a broadcast.
  bool broadcast_once;
};

const ControllerState kStates[] = {
    {1, 1, FunctionMode::kNone, 100, 100.0f, 100.0f, 100.0f, 100, 100, false, false, false},
    {0, 0, FunctionMode::kOc, 37, 100.0f, 50.0f, 20.0f, -1500, 50, false, true, false},
    {247, 255, FunctionMode::kOfs, 100, 63.5f, 0.0f, 10.0f, 5000, 100, false, false, false},
    {17, 3, FunctionMode::kOc, 100, 100.0f, 100.0f, 150.0f, 0, 0, true, false, false},
    {2, 1, FunctionMode::kFcr, 100, 1.0e9f, 100.0f, 100.0f, 0, 100, false, false, false},
    {33, 7, FunctionMode::kOfs, 100, 42.0f, 80.0f, 40.0f, -20, 100, false, false, true},
};

class StateController : public test::RecordingController {
 public:
  explicit StateController(const ControllerState& state) : state_(state) {
    slave_address = state.slave_address;
    unit_id = state.unit_id;
    server_rate = state.server_rate;
    control_output_rate = state.control_output_rate;
    rated_output = state.rated_output;
    solar_battery_power = state.solar_battery_power;
    control_mode = state.control_mode;
    power_company_order = state.power_company_order;
  }
  int32_t GetActiveFuncMode() override { return state_.mode; }
  bool IsStepControl() override { return state_.step_control; }
  float GetStepControlForPcs(int32_t serverRate) override { return serverRate * 0.425f; }
  bool HasSchedulePlantId() override { return state_.plant_id; }
  int32_t GetSlaveAddress() override {
    if (broadcast_) {
      broadcast_ = false;
      return 0;
    }
    return slave_address;
  }
  void StartFrame() { broadcast_ = state_.broadcast_once; }

 private:
  ControllerState state_;
  bool broadcast_ = false;
};

// The function mode ARControl reports to, and what it was told.
class RecordingServices : public DaemonServices {
 public:
  int GetFuncMode() const override { return mode; }
  void SetArControl(bool value) override { told.push_back(value); }
  int mode = 0;
  std::vector<bool> told;
};

struct Format {
  const char* name;
  const char* protocol;  // nullptr: the definition's own
  const char* check;
  const char* expression;
};

const Format kFormats[] = {
    {"own", nullptr, nullptr, nullptr},         {"rtu-none", "ModbusRTU", "None", nullptr},
    {"rtu-fcs", "ModbusRTU", "FCS", nullptr},   {"rtu-fcc", "ModbusRTU", "fcc", nullptr},
    {"rtu-crc-hex", "ModbusRTU", "CRC", "Hex"}, {"tcp-dec", "ModbusTCP", "", "Dec"},
    {"ascii-bcc1", "ASCII", "BCC-1", nullptr},  {"ascii-bcc2", "ASCII", "bcc-2", nullptr},
    {"ascii-bcc3", "ASCII", "BCC-3", nullptr},  {"ascii-bcc4", "ASCII", "BCC-4", nullptr},
    {"ascii-bcc5", "ASCII", "BCC-5", nullptr},  {"ascii-none", "ASCII", "", nullptr},
    {"other", "RTU", "CRC", nullptr},
};

std::string Hex(const ByteDataHolder* bytes) {
  if (bytes == nullptr) return "-";
  std::string out = std::to_string(bytes->size_) + ":";
  char text[4];
  for (uint32_t i = 0; i < bytes->size_; ++i) {
    std::snprintf(text, sizeof text, "%02x", bytes->data_[i]);
    out += text;
  }
  return out;
}

std::vector<std::string> DefinitionFiles() {
  std::vector<std::string> files;
  for (const std::string& dir :
       {std::string(VELK_FIXTURE_DIR) + "/devicexml", std::string(VELK_FIXTURE_DIR) + "/frames",
        std::string(VELK_SOURCE_DIR) + "/sample/usr/local/etc/kestahome/DeviceXML"}) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().extension() == ".xml") files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// One line per operation: the frame, the cut frame kept with it, and what the controller and
// the services were told.
void AppendFrames(const std::string& label, DeviceOperation& definition,
                  const ControllerState& state, RecordingServices& services,
                  std::ostringstream& out) {
  std::vector<int32_t> ids = definition.GetOperationIdList();
  std::sort(ids.begin(), ids.end());
  StateController controller(state);
  controller.device_operation = &definition;
  services.mode = state.mode;
  for (const int32_t id : ids) {
    const auto operation = definition.GetOperationInfo(id);
    controller.changed.clear();
    services.told.clear();
    controller.StartFrame();
    const auto frame = operation->BuildRequest(controller);
    const auto kept = definition.GetSentFrames(operation->GetQuery());
    out << label << " op" << id << " " << Hex(frame.get()) << " cut "
        << Hex(kept.up_to_number.get());
    for (const auto& change : controller.changed) {
      out << " rate " << change.first << "/" << change.second;
    }
    for (const bool told : services.told) out << " ar " << told;
    out << "\n";
  }
}

// The definition as the daemon reads it: from its directory under the root.
std::shared_ptr<DeviceOperation> Load(const std::string& path) {
  const fs::path file(path);
  const std::string dir = FileUtil::GetInstance()->GetDeviceXmlDir();
  fs::create_directories(dir);
  fs::copy_file(file, dir + "/" + file.filename().string(), fs::copy_options::overwrite_existing);
  return DeviceOperationFactory::GetInstance()->CreateDevOpeByFileName("0101", file.stem().string(),
                                                                       true);
}

std::string AllFrames() {
  RecordingServices services;
  DaemonServices::Install(&services);
  std::ostringstream out;
  for (const std::string& path : DefinitionFiles()) {
    const std::string name = fs::path(path).filename().string();
    const auto definition = Load(path);
    if (!definition) {
      out << name << " not loaded\n";
      continue;
    }
    const std::string protocol = definition->GetRS485Mode();
    const std::string check = definition->GetErrorCheck();
    const std::string expression = definition->GetExpressionNo();
    for (const Format& format : kFormats) {
      definition->SetRS485Mode(format.protocol != nullptr ? format.protocol : protocol);
      definition->SetErrorCheck(format.check != nullptr ? format.check : check);
      definition->SetExpressionNo(format.expression != nullptr ? format.expression : expression);
      // Every state with the definition's own format; two for the others.
      const size_t states = format.protocol == nullptr ? std::size(kStates) : 2;
      for (size_t s = 0; s < states; ++s) {
        AppendFrames(name + " " + format.name + " s" + std::to_string(s), *definition, kStates[s],
                     services, out);
      }
    }
  }
  DaemonServices::Install(nullptr);
  return out.str();
}

TEST(RequestFramesTest, EveryDefinitionGivesItsGoldenFrames) {
  test::TempRoot root;
  const std::string golden = std::string(VELK_FIXTURE_DIR) + "/frames/requests.golden";
  const std::string frames = AllFrames();
  if (std::getenv("VELK_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(golden, std::ios::binary) << frames;
    return;
  }
  std::ifstream in(golden, std::ios::binary);
  const std::string expected((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  ASSERT_FALSE(expected.empty()) << golden;
  // Line by line, so that a difference names its definition, format, state and operation.
  std::istringstream want(expected);
  std::istringstream got(frames);
  std::string a;
  std::string b;
  int line = 0;
  while (true) {
    const bool moreWanted = static_cast<bool>(std::getline(want, a));
    const bool moreGot = static_cast<bool>(std::getline(got, b));
    ++line;
    if (!moreWanted && !moreGot) break;
    ASSERT_EQ(b, a) << "line " << line;
  }
}

// A frame built again with nothing changed is the one already kept (no new memory); a changed
// address or rate gives a new one, and the kept frame is always the one built last.
TEST(RequestFramesTest, AFrameBuiltAgainFollowsTheController) {
  test::TempRoot root;
  const auto definition = Load(std::string(VELK_FIXTURE_DIR) + "/devicexml/pcs_rtu.xml");
  ASSERT_NE(definition, nullptr);
  StateController controller(kStates[1]);
  controller.device_operation = definition.get();
  const auto read = definition->GetOperationInfoByMode("measure");
  const auto limit = definition->GetOperationInfoByMode("limit on");
  ASSERT_NE(read, nullptr);
  ASSERT_NE(limit, nullptr);
  const auto first = read->BuildRequest(controller);
  const std::string firstBytes = Hex(first.get());
  EXPECT_EQ(read->BuildRequest(controller), first);
  controller.slave_address = 9;
  const auto other = read->BuildRequest(controller);
  EXPECT_NE(Hex(other.get()), firstBytes);
  EXPECT_EQ(definition->GetSentFrames(read->GetQuery()).request, other);
  controller.slave_address = 0;
  EXPECT_EQ(Hex(read->BuildRequest(controller).get()), firstBytes);
  // A frame handed out keeps its bytes whatever is built after it.
  EXPECT_EQ(Hex(first.get()), firstBytes);

  const auto limited = limit->BuildRequest(controller);
  EXPECT_EQ(limit->BuildRequest(controller), limited);
  controller.server_rate = 80;
  const auto moved = limit->BuildRequest(controller);
  EXPECT_NE(Hex(moved.get()), Hex(limited.get()));
  EXPECT_EQ(definition->GetSentFrames(limit->GetQuery()).request, moved);
}

}  // namespace
}  // namespace velk
