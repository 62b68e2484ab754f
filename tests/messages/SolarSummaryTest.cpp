/*
 * Builds sun_summary_data documents from summary, connection and error records and compares the
 * XML text with literal expectations. The fixture fixes the clock, so the t attribute of the d
 * element is the same in each test, and Write() passes explicit ids, so the system settings matter
 * just to the test that leaves the ids out. Two tests feed in a record that cannot be written and
 * check that its neighbour survives and that the loss is logged.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "core/LoggerLog.h"
#include "core/SystemErrorManager.h"
#include "core/TimeStamp.h"
#include "messages/CommandDocumentBuilder.h"
#include "messages/ConnectionRecordElement.h"
#include "messages/ErrorRecordElement.h"
#include "messages/PVXMLDocument.h"
#include "messages/RequestDataElement.h"
#include "messages/SummaryRecordElement.h"
#include "messages/SunSummaryCreator.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/XmlDataLoggerAttribute.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr int64_t kNowSeconds = 1704164645;  // 2024-01-02 03:04:05 UTC

std::shared_ptr<TimeStamp> At(const std::string& text) {
  return TimeStamp::CreateFromDateTimeString(text);
}

class SolarSummaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes second, so anything the first call hands to the error manager is cleared
    // before the test body runs.
    PVXMLElement::ReportPendingFailures();
    SystemErrorManager::GetInstance()->ResetForTest();
  }
  void TearDown() override { SystemErrorManager::GetInstance()->ResetForTest(); }

  static std::string Write(const std::vector<std::shared_ptr<PVXMLElement>>& records) {
    return PVXMLDocument(SunSummaryCreator::Create(records, "L01", "PS9", "SN7")).ToString();
  }

  // ManualClock is given microseconds, hence the factor of 1000000. This instant is where the
  // expected t="20240102030405" on the d element comes from.
  ScopedClock clock_{std::make_shared<ManualClock>(kNowSeconds * 1000000)};
};

TEST_F(SolarSummaryTest, SummaryDocumentGolden) {
  // The null entry in the middle must vanish without a gap or an empty element. The negative value
  // and the sc text "-1" must come out unchanged.
  const std::vector<std::shared_ptr<PVXMLElement>> records = {
      std::make_shared<SummaryRecordElement>(12, "03", 0, 1, "0101_1_100",
                                             At("2024-01-02 03:00:00")),
      nullptr,
      std::make_shared<SummaryRecordElement>(-3, "-1", 2, 2, "0101_1_101",
                                             At("2024-01-02 03:00:00")),
      std::make_shared<SummaryRecordElement>(0, "00", 1, 3, "0102_2_7", At("2024-01-02 03:05:00")),
  };
  // Attributes are expected in alphabetical order, not in the order of the constructor arguments.
  // Times are written as bare digits, so 03:05:00 on 2024-01-02 becomes 20240102030500.
  EXPECT_EQ(Write(records),
            kDecl +
                "<sun_summary_data v=\"1\">\n"
                "\t<d lid=\"L01\" psid=\"PS9\" sn=\"SN7\" t=\"20240102030405\">\n"
                "\t\t<p commonid=\"0101_1_100\" fs=\"0\" sc=\"03\" t=\"20240102030000\" "
                "x=\"1\">12</p>\n"
                "\t\t<p commonid=\"0101_1_101\" fs=\"2\" sc=\"-1\" t=\"20240102030000\" "
                "x=\"2\">-3</p>\n"
                "\t\t<p commonid=\"0102_2_7\" fs=\"1\" sc=\"00\" t=\"20240102030500\" "
                "x=\"3\">0</p>\n"
                "\t</d>\n"
                "</sun_summary_data>\n");
}

TEST_F(SolarSummaryTest, EmptyRecordListGivesEmptyD) {
  EXPECT_EQ(Write({}), kDecl +
                           "<sun_summary_data v=\"1\">\n"
                           "\t<d lid=\"L01\" psid=\"PS9\" sn=\"SN7\" t=\"20240102030405\"/>\n"
                           "</sun_summary_data>\n");
}

TEST_F(SolarSummaryTest, SettingsFormTakesLoggerAttributeRecord) {
  test::TempRoot root;  // the settings manager must not reach real system paths
  SystemSettingXmlManager::ResetForTest();
  // With no logger attribute set after the reset, the one-argument Create still writes the three
  // id attributes, with empty values.
  EXPECT_EQ(PVXMLDocument(SunSummaryCreator::Create({})).ToString(),
            kDecl +
                "<sun_summary_data v=\"1\">\n"
                "\t<d lid=\"\" psid=\"\" sn=\"\" t=\"20240102030405\"/>\n"
                "</sun_summary_data>\n");

  auto record = std::make_shared<XmlDataLoggerAttribute>();
  record->logger_id_ = "L5";
  record->plant_id_ = "P6";
  record->serial_ = "S7";
  SystemSettingXmlManager::GetInstance()->SetLoggerAttribute(record);
  // The same call now yields the ids of the record just set, so Create looks them up at call time
  // rather than keeping those of the first call.
  EXPECT_EQ(PVXMLDocument(SunSummaryCreator::Create({})).ToString(),
            kDecl +
                "<sun_summary_data v=\"1\">\n"
                "\t<d lid=\"L5\" psid=\"P6\" sn=\"S7\" t=\"20240102030405\"/>\n"
                "</sun_summary_data>\n");
  // Drops the L5/P6/S7 record so that it does not carry over into later tests in the same process.
  SystemSettingXmlManager::ResetForTest();
}

struct ConnectionCase {
  bool down;
  std::string line;
};

TEST_F(SolarSummaryTest, ConnectionRecordsMarkPowerOutageOnlyWhenDown) {
  const std::vector<ConnectionCase> cases = {
      {false, "\t\t<c down=\"false\" index=\"3\" t=\"20240102030000\">1</c>\n"},
      {true, "\t\t<c down=\"true\" index=\"3\" rzPowerOutage=\"1\" t=\"20240102030000\">1</c>\n"},
  };
  for (const auto& c : cases) {
    // The search is for a whole output line. In the false case a stray rzPowerOutage would stand
    // between index and t and break the match, so the attribute's absence is checked too.
    const std::string text =
        Write({std::make_shared<ConnectionRecordElement>(1, 3, At("2024-01-02 03:00:00"), c.down)});
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
  }
}

TEST_F(SolarSummaryTest, ErrorRecordWithControlCharacterIsDroppedAlone) {
  ScopedLogCapture capture;
  auto data = std::make_shared<RequestDataElement>();
  // The device name is split into two literals because a hex escape takes in all hex digits that
  // follow: "\x071" would be the single character 0x71, a plain "q", and no control character
  // would reach the writer.
  data->AddChild(SunSummaryCreator::Create(
      {
          std::make_shared<ErrorRecordElement>("PH1", "2", "E001", At("2024-01-02 03:01:00"),
                                               "PCS\x07"
                                               "1",
                                               "1", 1),
          std::make_shared<ErrorRecordElement>("PH2", "R2", "E002", At("2024-01-02 03:02:00"),
                                               "PCS2", "2", 0),
      },
      "L01", "PS9", "SN7"));
  // The PH1 record is missing altogether, while PH2 and the elements around it are intact. The
  // document sits two levels deeper here, hence the extra tabs.
  EXPECT_EQ(CreateCommandRequestDocument("42", "L01", "PS9", "ReceiveError", data)->ToString(),
            kDecl +
                "<commandRequest id=\"42\" loggerId=\"L01\" plantId=\"PS9\">\n"
                "\t<command>ReceiveError</command>\n"
                "\t<requestData>\n"
                "\t\t<sun_summary_data v=\"1\">\n"
                "\t\t\t<d lid=\"L01\" psid=\"PS9\" sn=\"SN7\" t=\"20240102030405\">\n"
                "\t\t\t\t<e devicename=\"PCS2\" devicenumber=\"2\" level=\"R2\" physicalid=\"PH2\" "
                "t=\"20240102030200\" x=\"0\">E002</e>\n"
                "\t\t\t</d>\n"
                "\t\t</sun_summary_data>\n"
                "\t</requestData>\n"
                "</commandRequest>\n");
  EXPECT_TRUE(capture->ContainsText(
      "Invalid XML 1.0 character detected in attribute. element=e, attribute=devicename"));
  EXPECT_TRUE(capture->ContainsText("Skip child XML element. parent=d, child=e"));
  // One bad attribute must be reported once, not again by each enclosing element.
  EXPECT_EQ(capture->Count("Detect DB Xml err."), 1u);
}

TEST_F(SolarSummaryTest, RecordWithoutTimeIsDroppedAlone) {
  ScopedLogCapture capture;
  // The first record has a null time and the second a valid one, so the p element is left out
  // while the c element after it is still written.
  const std::string text = Write({
      std::make_shared<SummaryRecordElement>(5, "00", 0, 1, "c", nullptr),
      std::make_shared<ConnectionRecordElement>(0, 1, At("2024-01-02 03:00:00"), false),
  });
  EXPECT_EQ(text, kDecl +
                      "<sun_summary_data v=\"1\">\n"
                      "\t<d lid=\"L01\" psid=\"PS9\" sn=\"SN7\" t=\"20240102030405\">\n"
                      "\t\t<c down=\"false\" index=\"1\" t=\"20240102030000\">0</c>\n"
                      "\t</d>\n"
                      "</sun_summary_data>\n");
  EXPECT_TRUE(capture->ContainsText("The record has no time. element=p"));
}

}  // namespace
}  // namespace velk
