// The devices of one model share what never changes in their definitions: the definitions stay
// separate where a device keeps state (operations, the status-variable set, the variables of an
// ASCII model), a changed file is read anew, a changed property stays with its own variable, and
// judging one device's reply leaves the shared reply variables as they were.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/CheckSum.h"
#include "core/FileUtil.h"
#include "core/RootPath.h"
#include "core/StringUtil.h"
#include "devicedef/DefinitionPool.h"
#include "devicedef/DeviceOperation.h"
#include "devicedef/DeviceOperationFactory.h"
#include "devicedef/DeviceProtocolUtility.h"
#include "devicedef/OperationInfo.h"
#include "devicedef/QueryInfo.h"
#include "devicedef/RecordingController.h"
#include "devicedef/ResponseCondition.h"
#include "devicedef/ResponseInfo.h"
#include "devicedef/Variables.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(VELK_FIXTURE_DIR) + "/devicexml/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DefinitionSharingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Write(Fixture("pcs_rtu.xml"));
    Write(Fixture("sensor_ascii.xml"), "sensor_ascii");
  }
  void Write(const std::string& content, const std::string& name = "pcs_rtu") {
    root_.WriteFile(
        RootPath::Strip(FileUtil::GetInstance()->GetDeviceXmlDir()) + "/" + name + ".xml", content);
  }
  std::shared_ptr<DeviceOperation> Build(const std::string& key,
                                         const std::string& name = "pcs_rtu") {
    auto built = factory_->CreateDevOpeByFileName(key, name, true);
    EXPECT_NE(built, nullptr);
    return built;
  }

  test::TempRoot root_;
  DeviceOperationFactory* factory_ = DeviceOperationFactory::GetInstance();
};

TEST_F(DefinitionSharingTest, DevicesOfOneModelShareOnlyWhatNeverChanges) {
  auto first = Build("0101");
  auto second = Build("0102");
  ASSERT_TRUE(first && second);
  // Request and reply definitions, their variables and the device information: one copy.
  EXPECT_EQ(first->GetQueryInfo("1"), second->GetQueryInfo("1"));
  EXPECT_EQ(first->GetResponseInfo(1), second->GetResponseInfo(1));
  EXPECT_EQ(first->GetDeviceInfo(), second->GetDeviceInfo());
  // Each device keeps its own operations (the frames it sent) and its own status-variable set
  // (the error variables created while judging). A Modbus reply never changes a variable, so
  // the variables themselves are shared (bitfields with their bits and variables with the codes
  // of their error-code lists too) and share their property tables.
  EXPECT_NE(first->GetOperationInfo(1), second->GetOperationInfo(1));
  ASSERT_NE(first->GetVariables(), nullptr);
  EXPECT_NE(first->GetVariables(), second->GetVariables());
  const auto& a = first->GetVariables()->GetAll();
  const auto& b = second->GetVariables()->GetAll();
  ASSERT_EQ(a.size(), b.size());
  ASSERT_FALSE(a.empty());
  size_t shared = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(&a[i]->GetProperties(), &b[i]->GetProperties()) << a[i]->GetName();
    if (a[i] == b[i]) ++shared;
  }
  EXPECT_GT(shared, 0u);
}

TEST_F(DefinitionSharingTest, AsciiDevicesKeepTheirOwnStatusVariables) {
  auto first = Build("0101", "sensor_ascii");
  auto second = Build("0102", "sensor_ascii");
  ASSERT_TRUE(first && second);
  ASSERT_NE(first->GetVariables(), nullptr);
  const auto& a = first->GetVariables()->GetAll();
  const auto& b = second->GetVariables()->GetAll();
  ASSERT_EQ(a.size(), b.size());
  ASSERT_FALSE(a.empty());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_NE(a[i], b[i]) << a[i]->GetName();
    EXPECT_EQ(&a[i]->GetProperties(), &b[i]->GetProperties()) << a[i]->GetName();
  }
  // A text one device's reply set stays with it.
  a.front()->SetTextValue("12");
  EXPECT_EQ(b.front()->GetTextValue(), "");
}

TEST_F(DefinitionSharingTest, AChangedFileIsReadAnew) {
  auto before = Build("0101");
  std::string text = Fixture("pcs_rtu.xml");
  const std::string from = "<lggrdev:QueryInfo Name=\"read\" QueryId=\"1\">";
  ASSERT_NE(text.find(from), std::string::npos);
  text.replace(text.find(from), from.size(), "<lggrdev:QueryInfo Name=\"read2\" QueryId=\"1\">");
  Write(text);
  auto after = Build("0102");
  ASSERT_TRUE(before && after);
  EXPECT_EQ(before->GetQueryInfo("1")->GetName(), "read");
  EXPECT_EQ(after->GetQueryInfo("1")->GetName(), "read2");
  // What did not change is still shared.
  EXPECT_EQ(before->GetResponseInfo(1), after->GetResponseInfo(1));
}

TEST_F(DefinitionSharingTest, AChangedPropertyStaysWithItsVariable) {
  auto first = Build("0101", "sensor_ascii");
  auto second = Build("0102", "sensor_ascii");
  ASSERT_TRUE(first && second);
  const VariablePtr one = first->GetVariables()->GetAll().front();
  const VariablePtr other = second->GetVariables()->GetAll().front();
  const std::string code = other->GetErrCode();
  one->SetProperty("ErrCode", "Z99");
  EXPECT_EQ(one->GetErrCode(), "Z99");
  EXPECT_EQ(other->GetErrCode(), code);
  one->SetProperties({{"Type", "uint16"}});
  EXPECT_FALSE(one->HasProperty("ErrCode"));
  EXPECT_EQ(other->GetErrCode(), code);
}

// A Modbus RTU reply of function 3 from `slave` with `registers` zero registers.
std::vector<uint8_t> Reply(uint8_t slave, int registers) {
  std::vector<uint8_t> frame = {slave, 3, static_cast<uint8_t>(registers * 2)};
  frame.resize(frame.size() + static_cast<size_t>(registers) * 2, 0);
  auto crc = CheckSum::Crc16Modbus(frame.data(), static_cast<uint32_t>(frame.size()));
  frame.insert(frame.end(), crc->data_, crc->data_ + crc->size_);
  return frame;
}

TEST_F(DefinitionSharingTest, JudgingRepliesLeavesTheSharedVariablesAsTheyWere) {
  auto first = Build("0101");
  auto second = Build("0102");
  ASSERT_TRUE(first && second);
  auto info = first->GetResponseInfo(1);
  ASSERT_EQ(info, second->GetResponseInfo(1));
  std::vector<int32_t> addresses;
  for (const auto& v : info->GetVariables()) addresses.push_back(v->GetAddress());

  test::RecordingController one;
  one.device_operation = first.get();
  one.slave_address = 1;
  test::RecordingController two;
  two.device_operation = second.get();
  two.slave_address = 2;
  const auto fromOne = Reply(1, 16);
  const auto fromTwo = Reply(2, 16);
  for (int round = 0; round < 2; ++round) {
    auto parsedOne =
        info->ParseResponse(one, fromOne.data(), static_cast<int32_t>(fromOne.size()), 0);
    auto parsedTwo =
        info->ParseResponse(two, fromTwo.data(), static_cast<int32_t>(fromTwo.size()), 0);
    ASSERT_TRUE(parsedOne && parsedTwo);
    EXPECT_FALSE(parsedOne->error);
    EXPECT_EQ(parsedOne->data_length, 32);
    EXPECT_FALSE(parsedTwo->error);
    EXPECT_EQ(parsedTwo->data_length, 32);
    // The other device's reply is still refused for its address.
    auto crossed =
        info->ParseResponse(one, fromTwo.data(), static_cast<int32_t>(fromTwo.size()), 0);
    ASSERT_NE(crossed, nullptr);
    EXPECT_TRUE(crossed->error);
  }
  for (size_t i = 0; i < addresses.size(); ++i) {
    EXPECT_EQ(info->GetVariables()[i]->GetAddress(), addresses[i]);
  }
}

TEST_F(DefinitionSharingTest, PiecesAreReleasedWithTheirDefinitions) {
  size_t kept = 0;
  {
    auto first = Build("0101");
    auto second = Build("0102");
    kept = DefinitionPool::VariableCount();
    EXPECT_GT(kept, 0u);
  }
  // Another build after both are gone still works and the pool does not keep dead pieces.
  auto again = Build("0103");
  ASSERT_NE(again, nullptr);
  EXPECT_LE(DefinitionPool::VariableCount(), kept);
}

// The variable set of a Modbus model (bitfields and error-code lists included) and the tables of
// requests, replies and sequences are one copy, until a device adds to them: what it adds stays
// with it.
TEST_F(DefinitionSharingTest, TablesAreSharedUntilADeviceAddsToThem) {
  auto first = Build("0101");
  auto second = Build("0102");
  auto third = Build("0103");
  ASSERT_TRUE(first && second && third);
  Variables* one = first->GetVariables();
  Variables* two = second->GetVariables();
  ASSERT_TRUE(one && two);
  EXPECT_EQ(&one->GetAll(), &two->GetAll());
  const auto& a = one->GetAll();
  const auto& b = two->GetAll();
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << a[i]->GetName();

  // A new code at the coded register ("Fault", address 9) while judging a reply of the first.
  std::vector<uint8_t> registers(24, 0);
  registers[19] = 0x1a;
  const size_t errors = two->GetErrorVariables().size();
  test::RecordingController controller;
  controller.device_operation = first.get();
  for (int round = 0; round < 2; ++round) {
    ResponseCondition condition(false, nullptr, nullptr);
    one->EvaluateErrors(controller, registers.data(), 24, 0, condition);
    ASSERT_NE(condition.GetMatchedVariables(), nullptr);
    size_t made = 0;
    for (const auto& v : *condition.GetMatchedVariables()) made += v->GetErrCode() == "F2001a";
    EXPECT_EQ(made, 1u);
  }
  EXPECT_EQ(one->GetErrorVariables().size(), errors + 1);
  EXPECT_EQ(two->GetErrorVariables().size(), errors);
  EXPECT_EQ(&two->GetAll(), &third->GetVariables()->GetAll());

  // An error variable made for a reported code stays with its device too.
  const VariablePtr made = two->GetOrCreateErrorVariable("2", "F20005", "F2");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(two->GetOrCreateErrorVariable("2", "F20005", "F2"), made);
  const VariablePtr other = third->GetVariables()->GetOrCreateErrorVariable("2", "F20005", "F2");
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, made);

  // A sequence added to one definition is not in the others.
  EXPECT_EQ(first->GetOperationSequence("9"), nullptr);
  first->AddOperationSequence(
      std::make_shared<OperationSequence>("Extra", 9, std::vector<int32_t>{1}));
  EXPECT_NE(first->GetOperationSequence("9"), nullptr);
  EXPECT_EQ(second->GetOperationSequence("9"), nullptr);
  EXPECT_EQ(first->GetQueryInfo("1"), second->GetQueryInfo("1"));
}

// An operation whose reply has no conditions is one copy for the model; the frame it last sent
// stays with each device, so each device's echo is compared with what that device was sent.
TEST_F(DefinitionSharingTest, SharedWritesCompareEchoesWithEachDevicesOwnFrame) {
  auto first = Build("0101");
  auto second = Build("0102");
  ASSERT_TRUE(first && second);
  const auto limit = first->GetOperationInfo(3);
  ASSERT_NE(limit, nullptr);
  EXPECT_EQ(limit, second->GetOperationInfo(3));

  test::RecordingController one;
  one.device_operation = first.get();
  test::RecordingController two;
  two.device_operation = second.get();
  two.server_rate = 40;
  two.control_output_rate = 40.0f;
  const auto sentOne = limit->BuildRequest(one);
  const auto sentTwo = limit->BuildRequest(two);
  ASSERT_TRUE(sentOne && sentTwo);
  // The echo of a write is the frame after its two leading bytes.
  ASSERT_GT(sentOne->size_, 2u);
  ASSERT_GT(sentTwo->size_, 2u);
  const std::vector<uint8_t> frameOne(sentOne->data_ + 2, sentOne->data_ + sentOne->size_);
  const std::vector<uint8_t> frameTwo(sentTwo->data_ + 2, sentTwo->data_ + sentTwo->size_);
  ASSERT_NE(frameOne, frameTwo);

  auto judge = [&limit](test::RecordingController& controller, const std::vector<uint8_t>& reply) {
    ByteDataHolder holder(static_cast<uint32_t>(reply.size()));
    std::copy(reply.begin(), reply.end(), holder.data_);
    auto result = limit->JudgeResponse(controller, holder);
    return result != nullptr && result->IsNormal();
  };
  EXPECT_TRUE(judge(one, frameOne));
  EXPECT_TRUE(judge(two, frameTwo));
  EXPECT_FALSE(judge(one, frameTwo));
  EXPECT_FALSE(judge(two, frameOne));
}

}  // namespace
}  // namespace velk
