/*
 * Checks the XML written for single records and for lists made from history rows. Written hangs
 * one element under a requestData root, serializes it and cuts the root away, so expected texts
 * start at one tab. The list elements turn each row into a p entry: most convert the stored time
 * to 14 digits, while the NOD list copies its date unchanged. The last test goes through the full
 * request builder instead, to show how far the loss of one bad record reaches. Failure state is
 * shared by the process, so the fixture clears it around each test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/LoggerLog.h"
#include "core/SystemErrorManager.h"
#include "messages/CombinedPowerHistoryData.h"
#include "messages/CombinedPowerHistoryDataElement.h"
#include "messages/CommandDocumentBuilder.h"
#include "messages/ListCombinedPowerHistoryDataElement.h"
#include "messages/ListDataElement.h"
#include "messages/ListNodCountDataElement.h"
#include "messages/ListOCHistoryDataElement.h"
#include "messages/ListORHistoryDataElement.h"
#include "messages/ListOcScheduleDataElement.h"
#include "messages/NodCountData.h"
#include "messages/NodCountDataElement.h"
#include "messages/OCHistoryDataElement.h"
#include "messages/ORHistoryDataElement.h"
#include "messages/OutputControlHistoryData.h"
#include "messages/OvgrRprHistoryData.h"
#include "messages/PVXMLDocument.h"
#include "messages/RecordDataElement.h"
#include "messages/RequestDataElement.h"
#include "messages/ScheduleDataElement.h"

namespace velk {
namespace {

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The element written as the only child of a `requestData` root, without the declaration and
// the root's lines.
std::string Written(std::shared_ptr<PVXMLElement> element) {
  auto root = std::make_unique<RequestDataElement>();
  root->AddChild(std::move(element));
  const std::string text = PVXMLDocument(std::move(root)).ToString();
  const std::string head = kDecl + "<requestData>\n";
  const std::string tail = "</requestData>\n";
  // The length check protects the subtraction below, which is unsigned and would wrap for a short
  // text. If the element was dropped, the root is written as a self-closing tag, the head does not
  // match, and the marked text shows up in the failure message.
  if (text.compare(0, head.size(), head) != 0 || text.size() < head.size() + tail.size()) {
    return "unexpected: " + text;
  }
  // What remains keeps the element's own leading tab and final line feed, which the expected texts
  // must therefore include.
  return text.substr(head.size(), text.size() - head.size() - tail.size());
}

class RecordElementsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Leftover failures are reported before the reset, so that a report they cause is wiped along
    // with the rest.
    PVXMLElement::ReportPendingFailures();
    SystemErrorManager::GetInstance()->ResetForTest();
  }
  void TearDown() override { SystemErrorManager::GetInstance()->ResetForTest(); }
};

// Builds any element type and gives it an extra name attribute, to show where such an attribute
// lands among the built-in ones. Output is in name order: date, name, recover_date, x.
template <class T, class... Args>
std::shared_ptr<T> WithName(Args&&... args) {
  auto element = std::make_shared<T>(std::forward<Args>(args)...);
  element->SetAttribute("name", "pkg");
  return element;
}

// An element and the exact lines Written must return for it.
struct GoldenCase {
  std::string name;
  std::shared_ptr<PVXMLElement> element;
  std::string text;
};

// Watch the argument order. ListDataElement("b", "a", 1) writes "a" as record 1 and "b" as record
// 2, with the last number as the x of the list. NodCountDataElement takes the date and then the
// count, while the schedule, history and power entries take the value first.
TEST_F(RecordElementsTest, RecordGoldenTable) {
  // Built ahead of the table because it needs several calls. A schedule list is filled through
  // AddChild and gets its date as an ordinary attribute, so without either it is just an empty li.
  auto schedule = std::make_shared<ListOcScheduleDataElement>();
  schedule->SetAttribute("date", "20240102");
  schedule->AddChild(std::make_shared<ScheduleDataElement>("100", "20240102000000"));
  schedule->AddChild(std::make_shared<ScheduleDataElement>("40", "20240102003000"));

  const std::vector<GoldenCase> cases = {
      {"record with extra attribute", WithName<RecordDataElement>("abc", 3),
       "\t<p name=\"pkg\" x=\"3\">abc</p>\n"},
      {"record negative x and empty text", std::make_shared<RecordDataElement>("", -12),
       "\t<p x=\"-12\"/>\n"},
      {"list takes the second text first", std::make_shared<ListDataElement>("dev", "", 2),
       "\t<l x=\"2\">\n\t\t<p x=\"1\"/>\n\t\t<p x=\"2\">dev</p>\n\t</l>\n"},
      {"list with extra attribute", WithName<ListDataElement>("b", "a", 1),
       "\t<l name=\"pkg\" x=\"1\">\n\t\t<p x=\"1\">a</p>\n\t\t<p x=\"2\">b</p>\n\t</l>\n"},
      {"schedule point", WithName<ScheduleDataElement>("70", "20240102030405"),
       "\t<p date=\"20240102030405\" name=\"pkg\">70</p>\n"},
      {"schedule list", schedule,
       "\t<li date=\"20240102\">\n\t\t<p date=\"20240102000000\">100</p>\n"
       "\t\t<p date=\"20240102003000\">40</p>\n\t</li>\n"},
      {"empty schedule list", std::make_shared<ListOcScheduleDataElement>(), "\t<li/>\n"},
      {"event entry", WithName<ORHistoryDataElement>("2", "20240102030405", "20240102040000"),
       "\t<p date=\"20240102030405\" name=\"pkg\" recover_date=\"20240102040000\">2</p>\n"},
      {"output-control entry", WithName<OCHistoryDataElement>("70", "20240102030405"),
       "\t<p date=\"20240102030405\" name=\"pkg\">70</p>\n"},
      {"NOD entry takes the date first", WithName<NodCountDataElement>("20240102", "5"),
       "\t<p date=\"20240102\" name=\"pkg\">5</p>\n"},
      {"combined power entry", WithName<CombinedPowerHistoryDataElement>("12.5", "20240102030405"),
       "\t<p date=\"20240102030405\" name=\"pkg\">12.5</p>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Written(c.element), c.text) << c.name;
}

// Arguments follow the order of the written entry's meaning: start time, type, recovery time. An
// empty recovery time stands for an event that is still open.
std::shared_ptr<OvgrRprHistoryData> OrRow(std::string errorDate, int type,
                                          std::string recoverDate) {
  auto row = std::make_shared<OvgrRprHistoryData>();
  row->error_date_ = std::move(errorDate);
  row->error_type_ = type;
  row->recover_date_ = std::move(recoverDate);
  return row;
}

// Four rows give three entries, because the null row is passed over. "2024-01-02 03:04:05" becomes
// 20240102030405, and an empty recovery time stays an empty attribute instead of being left out. A
// start time that cannot be parsed does not lose the row: it is written as 19700101000000, and the
// type is still kept.
TEST_F(RecordElementsTest, EventHistoryListConvertsTimesAndKeepsOpenEventsEmpty) {
  const std::vector<std::shared_ptr<OvgrRprHistoryData>> rows = {
      OrRow("2024-01-02 03:04:05", 1, "2024-01-02 04:00:00"),
      nullptr,
      OrRow("2024-12-31 23:59:59", 3, ""),
      OrRow("not a time", -2, ""),
  };
  EXPECT_EQ(Written(std::make_shared<ListORHistoryDataElement>(rows)),
            "\t<li>\n"
            "\t\t<p date=\"20240102030405\" recover_date=\"20240102040000\">1</p>\n"
            "\t\t<p date=\"20241231235959\" recover_date=\"\">3</p>\n"
            "\t\t<p date=\"19700101000000\" recover_date=\"\">-2</p>\n"
            "\t</li>\n");
}

// The rate is written as a signed number without a range check, so -1 goes out as it is.
TEST_F(RecordElementsTest, OutputControlHistoryList) {
  auto row = std::make_shared<OutputControlHistoryData>();
  row->date_ = "2024-01-02 03:04:05";
  row->rate_ = 70;
  auto negative = std::make_shared<OutputControlHistoryData>();
  negative->date_ = "2024-01-02 03:05:00";
  negative->rate_ = -1;
  EXPECT_EQ(Written(std::make_shared<ListOCHistoryDataElement>(
                std::vector<std::shared_ptr<OutputControlHistoryData>>{row, negative})),
            "\t<li>\n"
            "\t\t<p date=\"20240102030405\">70</p>\n"
            "\t\t<p date=\"20240102030500\">-1</p>\n"
            "\t</li>\n");
}

// The stored date already has eight digits and is copied, not parsed as a time like those of the
// other history lists. The count becomes the entry's text.
TEST_F(RecordElementsTest, NodCountListKeepsStoredDate) {
  auto row = std::make_shared<NodCountData>();
  row->date_ = "20230501";
  row->count_ = 12;
  EXPECT_EQ(Written(std::make_shared<ListNodCountDataElement>(
                std::vector<std::shared_ptr<NodCountData>>{row})),
            "\t<li>\n\t\t<p date=\"20230501\">12</p>\n\t</li>\n");
}

// The value is held as text and written unchanged, so its sign and decimals do not pass through a
// number. A row with no value still gets an entry with its converted time, but the tag closes
// itself.
TEST_F(RecordElementsTest, CombinedPowerListConvertsTimeAndKeepsValueText) {
  auto row = std::make_shared<CombinedPowerHistoryData>();
  row->time_ = "2024-01-02 03:04:05";
  row->value_ = "-1234.5";
  auto empty = std::make_shared<CombinedPowerHistoryData>();
  empty->time_ = "2024-01-02 03:04:06";
  EXPECT_EQ(Written(std::make_shared<ListCombinedPowerHistoryDataElement>(
                std::vector<std::shared_ptr<CombinedPowerHistoryData>>{row, empty})),
            "\t<li>\n"
            "\t\t<p date=\"20240102030405\">-1234.5</p>\n"
            "\t\t<p date=\"20240102030406\"/>\n"
            "\t</li>\n");
}

// No rows still give an li element, so a receiver can tell an empty history from an absent one.
// The vector types are spelled out because make_shared cannot deduce an argument from bare braces.
TEST_F(RecordElementsTest, EmptyRowListsGiveEmptyLists) {
  EXPECT_EQ(Written(std::make_shared<ListORHistoryDataElement>(
                std::vector<std::shared_ptr<OvgrRprHistoryData>>{})),
            "\t<li/>\n");
  EXPECT_EQ(Written(std::make_shared<ListOCHistoryDataElement>(
                std::vector<std::shared_ptr<OutputControlHistoryData>>{})),
            "\t<li/>\n");
  EXPECT_EQ(Written(std::make_shared<ListNodCountDataElement>(
                std::vector<std::shared_ptr<NodCountData>>{})),
            "\t<li/>\n");
  EXPECT_EQ(Written(std::make_shared<ListCombinedPowerHistoryDataElement>(
                std::vector<std::shared_ptr<CombinedPowerHistoryData>>{})),
            "\t<li/>\n");
}

// Shows how far a forbidden character reaches. In the second list it is in the text of one inner
// record, so the list and its first record stay. In the record with x 4 it is in an attribute of
// the record itself, so that whole record goes, and x 5 follows x 3 with no renumbering.
TEST_F(RecordElementsTest, InvalidRecordIsDroppedAndTheOthersStay) {
  ScopedLogCapture capture;
  auto data = std::make_shared<RequestDataElement>();
  data->AddChild(std::make_shared<ListDataElement>("dev1", "", 1));
  data->AddChild(std::make_shared<ListDataElement>(std::string("de\x02v2"), "", 2));
  data->AddChild(std::make_shared<ListDataElement>("dev3", "", 3));
  auto bad = std::make_shared<RecordDataElement>("ok", 4);
  // The value is accepted here; the record is dropped later, when the document is written.
  bad->SetAttribute("name", "p\x01kg");
  data->AddChild(bad);
  data->AddChild(std::make_shared<RecordDataElement>("kept", 5));
  EXPECT_EQ(CreateCommandRequestDocument("1", "L", "P", "RelocateDevice", data)->ToString(),
            kDecl +
                "<commandRequest id=\"1\" loggerId=\"L\" plantId=\"P\">\n"
                "\t<command>RelocateDevice</command>\n"
                "\t<requestData>\n"
                "\t\t<l x=\"1\">\n\t\t\t<p x=\"1\"/>\n\t\t\t<p x=\"2\">dev1</p>\n\t\t</l>\n"
                // The list with the bad device text loses its second record only.
                "\t\t<l x=\"2\">\n\t\t\t<p x=\"1\"/>\n\t\t</l>\n"
                "\t\t<l x=\"3\">\n\t\t\t<p x=\"1\"/>\n\t\t\t<p x=\"2\">dev3</p>\n\t\t</l>\n"
                "\t\t<p x=\"5\">kept</p>\n"
                "\t</requestData>\n"
                "</commandRequest>\n");
  // One line for the inner record of list 2 and one for record 4. Both happen in one document, so
  // the error below is reported once.
  EXPECT_EQ(capture->Count("Skip child XML element."), 2u);
  EXPECT_TRUE(capture->ContainsText("Skip child XML element. parent=l, child=p"));
  EXPECT_EQ(capture->Count("Detect DB Xml err."), 1u);
}

}  // namespace
}  // namespace velk
