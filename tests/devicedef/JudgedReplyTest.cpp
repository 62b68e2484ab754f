// The status codes of a judged reply read the parse its judging kept: for every operation of the
// fixture definitions and replies good and bad, they come out as a parse of their own gives them,
// with the same log lines in the same order and the same questions to the controller.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ByteDataHolder.h"
#include "core/CheckSum.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "devicedef/DeviceOperation.h"
#include "devicedef/DeviceOperationFactory.h"
#include "devicedef/OperationInfo.h"
#include "devicedef/Query.h"
#include "devicedef/RecordingController.h"
#include "devicedef/Response.h"
#include "devicedef/ResponseCondition.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

struct Fixture {
  const char* name;
  // Replaces the definition's "ErrorCheck" when set.
  const char* error_check;
};

const Fixture kFixtures[] = {{"pcs_rtu", nullptr},      {"pcs_rtu", "None"},
                             {"battery_rtu", nullptr},  {"poll_rtu", nullptr},
                             {"poll_rtu10", nullptr},   {"meter_tcp", nullptr},
                             {"schedule_tcp", nullptr}, {"sensor_ascii", nullptr}};

// Counts what it is asked; a slave address set with `once` is given once, as the broadcast
// address is.
class AskedController : public test::RecordingController {
 public:
  int32_t GetSlaveAddress() override {
    ++slave_asked;
    if (once) {
      const int32_t address = *once;
      once.reset();
      return address;
    }
    return slave_address;
  }
  int32_t GetUnitId() override {
    ++unit_asked;
    return unit_id;
  }

  std::optional<int32_t> once;
  int slave_asked = 0;
  int unit_asked = 0;
};

// What changes between the judging and the status codes.
enum class Between { kNothing, kBroadcastAddress, kUnitId };

struct Outcome {
  bool judged = false;
  int result_code = 0;
  std::vector<std::pair<std::string, std::string>> codes;
  std::vector<std::string> lines;
  int slave_asked = 0;
  int unit_asked = 0;

  bool operator==(const Outcome& o) const {
    return judged == o.judged && result_code == o.result_code && codes == o.codes &&
           lines == o.lines && slave_asked == o.slave_asked && unit_asked == o.unit_asked;
  }
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void AppendCrc(std::vector<uint8_t>* frame) {
  auto crc = CheckSum::Crc16Modbus(frame->data(), static_cast<uint32_t>(frame->size()));
  frame->push_back(crc->data_[0]);
  frame->push_back(crc->data_[1]);
}

// Replies to a read of `number` registers: good ones of several register values and broken ones.
std::vector<std::vector<uint8_t>> Replies(const DeviceOperation& definition, int32_t function,
                                          int32_t number) {
  const uint8_t fc = static_cast<uint8_t>(function < 0 ? 3 : function);
  const bool tcp = definition.GetFrameFormat().protocol == FrameFormat::Protocol::kModbusTcp;
  auto frame = [&](uint8_t address, uint8_t code, std::vector<uint8_t> body, bool crc) {
    std::vector<uint8_t> bytes;
    if (tcp) {
      const size_t length = body.size() + 2;
      bytes = {0, 1, 0, 0, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    }
    bytes.push_back(address);
    bytes.push_back(code);
    bytes.insert(bytes.end(), body.begin(), body.end());
    if (crc && !tcp) AppendCrc(&bytes);
    return bytes;
  };
  auto registers = [&](int32_t count, uint8_t value) {
    std::vector<uint8_t> body{static_cast<uint8_t>(count * 2)};
    for (int32_t i = 0; i < count; ++i) {
      body.push_back(0);
      body.push_back(static_cast<uint8_t>(value + i % 2));
    }
    return body;
  };
  std::vector<std::vector<uint8_t>> replies;
  for (uint8_t value : {0, 1, 3, 0xFE}) {
    replies.push_back(frame(1, fc, registers(number, value), true));
  }
  replies.push_back(frame(2, fc, registers(number, 1), true));         // another address
  replies.push_back(frame(1, fc ^ 0x10, registers(number, 1), true));  // another function
  replies.push_back(frame(1, fc | 0x80, {2}, true));                   // a device exception
  replies.push_back(frame(1, fc, registers(number + 1, 1), true));     // a longer reply
  auto badCheck = frame(1, fc, registers(number, 3), true);
  badCheck.back() ^= 0xFF;
  replies.push_back(badCheck);
  auto cut = frame(1, fc, registers(number, 3), false);
  cut.resize(cut.size() - 3);
  replies.push_back(cut);  // shorter than its count
  replies.push_back({});
  replies.push_back({0x02, '1', '2', ',', '3', 0x03, '0', '0'});  // text
  return replies;
}

class JudgedReplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = RootPath::Strip(FileUtil::GetInstance()->GetDeviceXmlDir());
    for (const Fixture& fixture : kFixtures) {
      const std::string name = fixture.name;
      root_.WriteFile(dir + "/" + name + ".xml",
                      ReadText(std::string(VELK_FIXTURE_DIR) + "/devicexml/" + name + ".xml"));
    }
  }

  static std::shared_ptr<DeviceOperation> Load(const Fixture& fixture) {
    auto definition =
        DeviceOperationFactory::GetInstance()->CreateDevOpeByFileName("0101", fixture.name, true);
    if (definition != nullptr && fixture.error_check != nullptr) {
      definition->SetErrorCheck(fixture.error_check);
    }
    return definition;
  }

  // One reply through the daemon's order: judged, then its status codes twice (the battery
  // controls and the status code store), with or without the judging's parse.
  Outcome Run(const Fixture& fixture, int32_t operationId, const std::vector<uint8_t>& bytes,
              Between between, bool keep) {
    // A definition of its own: judging may add error variables to it.
    auto definition = Load(fixture);
    EXPECT_NE(definition, nullptr) << fixture.name;
    Outcome outcome;
    if (definition == nullptr) return outcome;
    auto operation = definition->GetOperationInfo(operationId);
    AskedController controller;
    controller.device_operation = definition.get();
    // Exactly the reply's bytes, as the daemon's holder has them.
    ByteDataHolder reply(static_cast<uint32_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), reply.data_);
    ScopedLogCapture capture;
    JudgedReply judged;
    auto result = operation->JudgeResponse(controller, reply, keep ? &judged : nullptr);
    outcome.judged = result != nullptr;
    outcome.result_code = result != nullptr ? result->GetResultCode() : 0;
    if (between == Between::kBroadcastAddress) controller.once = 0;
    if (between == Between::kUnitId) controller.unit_id = 2;
    for (int pass = 0; pass < 2; ++pass) {
      operation->VisitStatusCodes(
          controller, reply,
          [&outcome](const std::string& code, const std::string& number) {
            outcome.codes.emplace_back(code, number);
          },
          keep ? &judged : nullptr);
    }
    for (const auto& line : capture->Lines()) {
      outcome.lines.push_back(std::to_string(line.level) + " " + line.tag + " " + line.message);
    }
    outcome.slave_asked = controller.slave_asked;
    outcome.unit_asked = controller.unit_asked;
    return outcome;
  }

  test::TempRoot root_;
};

TEST_F(JudgedReplyTest, StatusCodesOfAJudgedReplyAreThoseOfAFreshParse) {
  size_t withCodes = 0;
  size_t cases = 0;
  for (const Fixture& fixture : kFixtures) {
    auto definition = Load(fixture);
    ASSERT_NE(definition, nullptr) << fixture.name;
    test::RecordingController controller;
    controller.device_operation = definition.get();
    for (int32_t id : definition->GetOperationIdList()) {
      const Query* query = definition->GetOperationInfo(id)->GetQuery();
      const auto replies =
          Replies(*definition, query->GetFunctionCode(controller), query->GetNumber());
      for (const auto& bytes : replies) {
        for (Between between : {Between::kNothing, Between::kBroadcastAddress, Between::kUnitId}) {
          const Outcome fresh = Run(fixture, id, bytes, between, false);
          const Outcome kept = Run(fixture, id, bytes, between, true);
          ++cases;
          if (!fresh.codes.empty()) ++withCodes;
          EXPECT_TRUE(kept == fresh)
              << fixture.name << " " << (fixture.error_check ? fixture.error_check : "")
              << " operation " << id << " reply " << (&bytes - replies.data()) << " between "
              << static_cast<int>(between) << ": codes " << kept.codes.size() << "/"
              << fresh.codes.size() << ", lines " << kept.lines.size() << "/" << fresh.lines.size()
              << ", slave asked " << kept.slave_asked << "/" << fresh.slave_asked << ", unit asked "
              << kept.unit_asked << "/" << fresh.unit_asked;
        }
      }
    }
  }
  // The table reaches status codes, and a broadcast address given in between drops them.
  EXPECT_GT(withCodes, 0u);
  EXPECT_GT(cases, withCodes);
}

TEST_F(JudgedReplyTest, AKeptParseIsOnlyForItsOwnReply) {
  auto definition =
      DeviceOperationFactory::GetInstance()->CreateDevOpeByFileName("0101", "pcs_rtu", true);
  ASSERT_NE(definition, nullptr);
  const Query* query = definition->GetOperationInfo(1)->GetQuery();
  ParsedResponse parsed;
  parsed.replayable = true;
  uint8_t bytes[4] = {};
  JudgedReply judged;
  EXPECT_EQ(judged.Find(definition.get(), query, 0, bytes, 4), nullptr);
  judged.Keep(definition.get(), query, 0, bytes, 4, parsed);
  EXPECT_NE(judged.Find(definition.get(), query, 0, bytes, 4), nullptr);
  EXPECT_EQ(judged.Find(definition.get(), query, 0, bytes, 3), nullptr);
  EXPECT_EQ(judged.Find(definition.get(), query, 0, bytes + 1, 3), nullptr);
  EXPECT_EQ(judged.Find(definition.get(), query, 1, bytes, 4), nullptr);
  EXPECT_EQ(judged.Find(definition.get(), nullptr, 0, bytes, 4), nullptr);
  EXPECT_EQ(judged.Find(nullptr, query, 0, bytes, 4), nullptr);
}

}  // namespace
}  // namespace velk
