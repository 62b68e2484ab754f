// A device model's operations and sequences: lookups by id and mode, the cursors made for
// sequences, the operation graph, device-group filtering and the measurement device.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CheckSum.h"
#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "devicedef/DeviceOperation.h"
#include "devicedef/DeviceOperationFactory.h"
#include "devicedef/EngineTestSupport.h"
#include "devicedef/MeasurementDevice.h"
#include "devicedef/OperationController.h"
#include "devicedef/OperationInfo.h"
#include "devicedef/ResponseCondition.h"
#include "devicedef/VariableTestSupport.h"

namespace velk {
namespace {

// Builds one operation whose query and response both use id 1, so it fits the definitions that
// Build supplies. A target of zero or more adds a TIMEOUT error action leading to that operation,
// and a negative target leaves the error block out. The extra text goes into the start tag as it
// is, so it must be well-formed attributes.
std::string Operation(int id, const std::string& mode, int target, const std::string& extra = "") {
  std::string action;
  if (target >= 0) {
    action =
        "<lggrdev:Error><lggrdev:Condition Mode=\"TIMEOUT\"/><lggrdev:Action>"
        "<lggrdev:OperationId>" +
        std::to_string(target) + "</lggrdev:OperationId></lggrdev:Action></lggrdev:Error>";
  }
  return "<lggrdev:OperationInfo Mode=\"" + mode + "\" OperationId=\"" + std::to_string(id) +
         "\" " + extra + "><lggrdev:Query QueryId=\"1\" Function=\"3\" Number=\"1\"/>" +
         "<lggrdev:Response><lggrdev:ResponseId>1</lggrdev:ResponseId>" + action +
         "</lggrdev:Response></lggrdev:OperationInfo>";
}

// Wraps the operations in a whole Modbus RTU device. The query and response definitions are always
// present, so a missing operation in a test comes from its own XML or from filtering.
std::shared_ptr<DeviceOperation> Build(const std::string& operations) {
  auto device = test::ParseXml(
      "<lggrdev:Device><lggrdev:DeviceInfo><lggrdev:RS485Mode>ModbusRTU</lggrdev:RS485Mode>"
      "</lggrdev:DeviceInfo><lggrdev:Operations>" +
      operations + "</lggrdev:Operations><lggrdev:Queries>" + test::RtuReadQueryInfo() +
      "</lggrdev:Queries><lggrdev:Responses>" + test::RtuReadResponseInfo() +
      "</lggrdev:Responses></lggrdev:Device>");
  return DeviceOperationFactory::GetInstance()->CreateDevOpeFromNode("", *device, "test");
}

TEST(DeviceOperationTest, OperationGraph) {
  auto operation = Build(Operation(1, "a", 2) + Operation(2, "b", 3) + Operation(3, "c", 1) +
                         Operation(4, "d", -1));
  const auto graph = operation->BuildOperationGraph();
  // Each entry lists what can be reached from its key, nearest first and without the key itself.
  // From 1 the walk finds 2, then 3, and the link from 3 back to 1 adds nothing. Operation 4 leads
  // nowhere and gets no entry.
  EXPECT_EQ(graph,
            (std::map<int32_t, std::vector<int32_t>>{{1, {2, 3}}, {2, {3, 1}}, {3, {1, 2}}}));
}

TEST(DeviceOperationTest, LookupByModeIgnoresCaseAndBlanks) {
  auto operation = Build(Operation(1, "Limit On", -1) + Operation(2, "serial", -1));
  // Blanks are ignored inside the mode as well as around it, so " limit  on " and "LIMITON" both
  // compare equal to "Limit On".
  for (const char* mode : {"limit on", "LIMITON", "Limit On", " limit  on "}) {
    auto found = operation->GetOperationInfoByMode(mode);
    ASSERT_NE(found, nullptr) << mode;
    EXPECT_EQ(found->GetOperationId(), 1);
  }
  EXPECT_EQ(operation->GetOperationInfoByMode("scan"), nullptr);
  EXPECT_EQ(operation->GetOperationInfoById("2")->GetMode(), "serial");
  // The id is not matched by numeric value: "02" finds nothing although "2" finds operation 2.
  EXPECT_EQ(operation->GetOperationInfoById("02"), nullptr);
  auto ids = operation->GetOperationIdList();
  // Sorting keeps the check independent of the order in which the ids are returned.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2}));
}

TEST(DeviceOperationTest, SequencesAndCursors) {
  // With no sequences defined, the default cursor falls back on operation 1. A device that has
  // only operation 2 therefore gets none.
  auto noDefault = Build(Operation(2, "x", -1));
  EXPECT_EQ(noDefault->CreateDefaultOperationController(), nullptr);
  auto single = Build(Operation(1, "x", -1));
  auto cursor = single->CreateDefaultOperationController();
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(cursor->Next(), 1);

  // The capture starts before Build so that messages from loading and from the later lookups are
  // both kept.
  ScopedLogCapture capture;
  auto operation = Build(
      Operation(1, "x", -1) +
      R"(<lggrdev:OperationSequence Mode="Measure" SequenceId="1"><lggrdev:OperationId>1</lggrdev:OperationId>
         <lggrdev:OperationId>9</lggrdev:OperationId></lggrdev:OperationSequence>
         <lggrdev:OperationSequence Mode="O-control" SequenceId="2"><lggrdev:OperationId>1</lggrdev:OperationId></lggrdev:OperationSequence>
         <lggrdev:OperationSequence Mode="Initialize" SequenceId="7"><lggrdev:OperationId>1</lggrdev:OperationId></lggrdev:OperationSequence>
         <lggrdev:OperationSequence Mode="IG-O-control" SequenceId="3"><lggrdev:OperationId>1</lggrdev:OperationId></lggrdev:OperationSequence>
         <lggrdev:OperationSequence Mode="Empty" SequenceId="4"/>
         <lggrdev:OperationSequence Mode="NoId"/>)");
  // With sequences present the default cursor follows "Measure". The 9 that comes second appears
  // in no other sequence.
  auto measure = operation->CreateDefaultOperationController();
  ASSERT_NE(measure, nullptr);
  EXPECT_EQ(measure->Next(), 1);
  EXPECT_EQ(measure->Next(), 9);  // an id without an operation is kept
  EXPECT_NE(operation->CreateOControlController(), nullptr);
  EXPECT_NE(operation->CreateInitializeController(), nullptr);
  EXPECT_NE(operation->CreateIgOControlController(), nullptr);
  // A sequence without operations makes no cursor.
  EXPECT_EQ(operation->CreateOperationController("Empty"), nullptr);
  EXPECT_EQ(operation->CreateOperationController("Missing"), nullptr);
  // This is the SequenceId attribute of the "Initialize" sequence, not its position in the XML,
  // which is third.
  EXPECT_EQ(operation->GetInitializeSequenceId(), 7);
  EXPECT_TRUE(operation->HasOperationSequence("Measure"));
  EXPECT_TRUE(
      capture->Contains(kLogLevelV, "DeviceOperation", "Support Operation Sequence:Measure"));
  // Sequence modes are compared with case, unlike the operation modes looked up by
  // GetOperationInfoByMode.
  EXPECT_FALSE(operation->HasOperationSequence("measure"));
  EXPECT_EQ(*operation->GetSequenceOperationIds("Measure"), (std::vector<int32_t>{1, 9}));
  EXPECT_EQ(operation->GetSequenceOperationIds("Missing"), nullptr);
}

// Supplies a fixed group list, so the filter result does not depend on the machine running the
// test.
class GroupServices : public DaemonServices {
 public:
  std::string GetDevGroup() const override { return "101,0"; }
};

TEST(DeviceOperationTest, IgnoreDevDropsOperationsOfTheDeviceGroups) {
  GroupServices services;
  // The services must be installed before Build, because operations are dropped while the device
  // is being loaded. They are removed again right after it, since the pointer refers to a local
  // object that ends with this test.
  DaemonServices::Install(&services);
  ScopedLogCapture capture;
  // Operation 1 ignores group 101, which the services report, so it is dropped. Operation 2
  // ignores 5, which is not in the list. The DevGroup="5" on operation 1 does not add 5 to the
  // groups compared, as the logged list 0,101,0 shows.
  auto operation = Build(Operation(1, "a", -1, "IgnoreDev=\"101\" DevGroup=\"5\"") +
                         Operation(2, "b", -1, "IgnoreDev=\"5\""));
  DaemonServices::Install(nullptr);
  EXPECT_EQ(operation->GetOperationInfo(1), nullptr);
  EXPECT_NE(operation->GetOperationInfo(2), nullptr);
  EXPECT_TRUE(
      capture->Contains(kLogLevelV, "OpeInfo", " mode:a IgnoreDev:101 DevGroup:0,101,0 discard."));
}

// A judged result carries the id of the operation that was judged, here 3, and not the follow-up 5
// named in its error action. This holds for a good reply and for a timeout.
TEST(DeviceOperationTest, JudgingStampsTheOperation) {
  auto operation = Build(Operation(3, "m", 5));
  test::RecordingController controller;
  controller.device_operation = operation.get();
  auto info = operation->GetOperationInfo(3);
  // Slave 1, function 3, a byte count of 2 and the data 0, 9. The CRC covers these five bytes and
  // is appended afterwards, giving 7 bytes.
  auto reply = test::Bytes({1, 3, 2, 0, 9});
  auto crc = CheckSum::Crc16Modbus(reply.data(), 5);
  reply.push_back(crc->data_[0]);
  reply.push_back(crc->data_[1]);
  ByteDataHolder holder(static_cast<uint32_t>(reply.size()));
  std::copy(reply.begin(), reply.end(), holder.data_);
  auto result = info->JudgeResponse(controller, holder);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetOperationId(), 3);
  auto timeout = info->JudgeTimeout(controller);
  ASSERT_NE(timeout, nullptr);
  EXPECT_EQ(timeout->GetOperationId(), 3);
  EXPECT_EQ(info->GetRequestVariableNames(controller).size(), 5u);
  // The five fields take 1 + 1 + 2 + 2 + 2 = 8 bytes, and the count in front adds 2.
  EXPECT_EQ(info->BuildRequest(controller)->size_, 10u);
}

TEST(DeviceOperationTest, RejectedOperationsAndSequences) {
  // An operation needs both a numeric id and a Query element. The first case lacks both, the
  // second has a query but the id "x", and the third has an id but no query.
  EXPECT_EQ(OperationInfo::FromXml(*test::ParseXml(R"(<lggrdev:OperationInfo Mode="m"/>)")),
            nullptr);
  EXPECT_EQ(
      OperationInfo::FromXml(*test::ParseXml(
          R"(<lggrdev:OperationInfo Mode="m" OperationId="x"><lggrdev:Query/></lggrdev:OperationInfo>)")),
      nullptr);
  EXPECT_EQ(OperationInfo::FromXml(
                *test::ParseXml(R"(<lggrdev:OperationInfo Mode="m" OperationId="1"/>)")),
            nullptr);
  // The id is read like a leading number: the blank in front is skipped and reading stops at the
  // first letter, so " 12abc" gives 12. A Query element without attributes is enough here.
  auto op = OperationInfo::FromXml(*test::ParseXml(
      R"(<lggrdev:OperationInfo Mode="m" OperationId=" 12abc"><lggrdev:Query/></lggrdev:OperationInfo>)"));
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->GetOperationId(), 12);
  // A sequence without a SequenceId is rejected even though it has a mode.
  EXPECT_EQ(OperationSequence::FromXml(*test::ParseXml(R"(<lggrdev:OperationSequence Mode="m"/>)")),
            nullptr);
}

}  // namespace
}  // namespace velk
