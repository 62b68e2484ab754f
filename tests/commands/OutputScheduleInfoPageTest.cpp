// The "/OutputScheduleInfo" page and its half-hour schedule table.

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "commands/HtmlText.h"
#include "commands/LoggerServer.h"
#include "core/FileUtil.h"
#include "core/TimeStamp.h"
#include "settings/SystemSettingXmlManager.h"
#include "storage/OutputControlScheduleData.h"
#include "support/LogTestRoot.h"
#include "support/ScopedTimeZone.h"
#include "support/SqliteProbe.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::shared_ptr<OutputControlScheduleData>>;

// 2024-05-01 00:00:00 JST.
constexpr std::time_t kMay1Jst = 1714489200;

// Offsets count from midnight JST on 1 May, so At(9 * 3600, 100) is a row for 09:00 with rate 100
// and At(86400, 100) falls on 2 May at 00:00.
std::shared_ptr<OutputControlScheduleData> At(std::time_t jstOffsetSeconds, int rate) {
  auto row = std::make_shared<OutputControlScheduleData>();
  row->time_ = TimeStamp(kMay1Jst + jstOffsetSeconds);
  row->control_rate_ = rate;
  return row;
}

// The string handed over starts empty, so the result holds the table markup alone and can be
// compared as a whole.
std::string Table(const Rows& rows) {
  std::string page;
  MyHttpRequestHandler::CreateScheduleTable(&page, rows);
  return page;
}

std::string Empty(int cells) {
  std::string text;
  for (int i = 0; i < cells; ++i) text += "<td></td>";
  return text;
}

// The search resumes one character after each hit. A tag such as "</tr>" cannot overlap itself, so
// for tags this is the exact number of occurrences.
size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(HtmlTextTest, EscapesTheMarkupCharacters) {
  EXPECT_EQ(HtmlText::Escape("<a href=\"x\">&'</a>"),
            "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(HtmlText::Escape(""), "");
  // Multi-byte UTF-8 text must pass through byte for byte; only the markup characters are
  // replaced.
  EXPECT_EQ(HtmlText::Escape("発電所 P-1"), "発電所 P-1");
}

TEST(ScheduleTableTest, CellsFollowTheCursor) {
  // The header is cut from a one-row table, up to and including its first "</tr>" (5 characters).
  // It is reused below as the expected start of a larger table, which also shows that the header
  // does not depend on the rows.
  const std::string header = Table({At(0, 100)}).substr(0, Table({At(0, 100)}).find("</tr>") + 5);
  // One column for the date plus 48 half hours.
  EXPECT_EQ(Count(header, "<th>"), 49u);
  EXPECT_NE(header.find("<th>00:00</th><th>00:30</th>"), std::string::npos);
  EXPECT_NE(header.find("<th>23:30</th></tr>"), std::string::npos);

  // 09:15 after 09:00 fills the 09:30 cell; 100 plain, 50 red.
  EXPECT_EQ(Table({At(9 * 3600, 100), At(9 * 3600 + 900, 50)}),
            "<table border=\"1\" cellspacing=\"0\" cellpadding=\"5\">" +
                header.substr(header.find("<tr>")) + "<tr><td>05/01</td>" + Empty(18) +
                "<td>100</td><td><font color=\"#FF0000\">50</font></td></tr></table>");
  // A first row at 06:00 gives twelve empty cells.
  EXPECT_NE(Table({At(6 * 3600, 70)})
                .find("<tr><td>05/01</td>" + Empty(12) +
                      "<td><font color=\"#FF0000\">70</font></td></tr>"),
            std::string::npos);
  // Three days, three day rows, each closed before the next one.
  const std::string days = Table({At(23 * 3600 + 1800, 100), At(86400, 100), At(2 * 86400, 100)});
  // One header row and three day rows.
  EXPECT_EQ(Count(days, "</tr>"), 4u);
  // The cursor walks the empty cells up to the next row, over the day's end.
  EXPECT_NE(days.find(Empty(47) + "<td>100</td></tr><tr><td>05/02</td><td>100</td>" + Empty(47) +
                      "</tr><tr><td>05/03</td><td>100</td></tr></table>"),
            std::string::npos)
      << days;
}

// Builds the page from real files: a settings XML, and SQLite databases in the output control
// directory. The schedule database is not created here, so a test sees the page without a schedule
// until it writes one.
class OutputScheduleInfoPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SystemSettingXmlManager::ResetForTest();
    dir_ = FileUtil::GetInstance()->GetOutputControlDbDir();
    fs::create_directories(dir_);
    const std::string path = FileUtil::GetInstance()->GetSystemSettingPath();
    fs::create_directories(fs::path(path).parent_path());
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before Load reads it. The plant id is escaped for XML and loads as "<script>x&y"; the page
    // has to escape it again on output.
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<logger timestamp=\"20200101000000\" loggerId=\"L-1\" plantId=\"P-1\">"
                           "<general><outputControlPlantId>&lt;script&gt;x&amp;y"
                           "</outputControlPlantId><outputControlStandAlone>1"
                           "</outputControlStandAlone></general><deviceList/>"
                           "<channelList maxDeviceId=\"0\"/></logger>\n";
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->Load());
  }
  void TearDown() override { SystemSettingXmlManager::ResetForTest(); }

  // Creates the table from the fixture's SQL and adds one row. The update time is stored in UTC
  // and the page shows it in JST: 10:00 becomes 19:00. The empty string is the next update time,
  // and the last two values are shown as the flag 2 and TRUE.
  void WriteInfo(const std::string& plantId) {
    ASSERT_TRUE(test::SqliteProbe::Exec(
        dir_ + "/output_control_schedule_update_info.db",
        test::LogTestRoot::Read(std::string(VELK_FIXTURE_DIR) +
                                "/output_control_schedule_update_info.sql") +
            "INSERT INTO output_control_schedule_update_info VALUES ('" + plantId +
            "', '2024-05-01 10:00:00', '', 2, 1);"));
  }

  // Members are built before SetUp runs, so the time zone is already in force when the settings
  // load and the pages are made.
  test::ScopedTimeZone zone_{"Asia/Tokyo"};
  test::LogTestRoot root_;
  std::string dir_;
};

// A row exists but its plant id is empty, which the page treats like having no output control
// settings. The schedule part is left out too.
TEST_F(OutputScheduleInfoPageTest, NoPlantIdEndsThePageAfterTheSettings) {
  WriteInfo("");
  const std::string page = MyHttpRequestHandler::GetPage("/OutputScheduleInfo");
  // An "ends with" check: the last occurrence must start exactly the text's own length before the
  // end of the page, so nothing may follow the message.
  EXPECT_EQ(page.rfind("<tr><td>発電所ID</td><td>&lt;script&gt;x&amp;y</td></tr>"
                       "<tr><td>スタンドアローン</td><td>1</td></tr></table>出力制御設定 なし"),
            page.size() -
                std::string("<tr><td>発電所ID</td><td>&lt;script&gt;x&amp;y</td></tr>"
                            "<tr><td>スタンドアローン</td><td>1</td></tr></table>出力制御設定 なし")
                    .size())
      << page;
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  // 15 is the length of the doctype text, which must be the very start of the page.
  EXPECT_EQ(page.compare(0, 15, "<!DOCTYPE html>"), 0);
}

TEST_F(OutputScheduleInfoPageTest, InformationAndTheWeeksSchedule) {
  // This id holds the literal characters "&lt;", because no XML parser stands between the database
  // and the page. Escaping turns its "&" into "&amp;", giving "OC&amp;lt;1" below.
  WriteInfo("OC&lt;1");
  const std::string noRows = MyHttpRequestHandler::GetPage("/OutputScheduleInfo");
  EXPECT_NE(noRows.find("<h1>逆潮流防止機能</h1><p style=\"font-size:1.5em;\">OFF</p>"),
            std::string::npos);
  // The empty next update time must give an empty cell, not a default date.
  EXPECT_NE(noRows.find("<tr><td>発電所ID</td><td>OC&amp;lt;1</td></tr>"
                        "<tr><td>最終更新日時(JST)</td><td>2024-05-01 19:00:00</td></tr>"
                        "<tr><td>次回更新日時(JST)</td><td></td></tr>"
                        "<tr><td>固定スケジュール更新フラグ</td><td>2</td></tr>"
                        "<tr><td>固定スケジュール更新必要か</td><td>TRUE</td></tr></table>"),
            std::string::npos)
      << noRows;
  EXPECT_NE(noRows.find("<h1>出力制御スケジュール (JST)</h1><p>出力制御スケジュール なし</p>"),
            std::string::npos);

  // A row now is in the window and shows in the table.
  TimeStamp now;
  // Rounds down to the start of the current half hour, e.g. 1714490200 - 1000 = 1714489200. JST is
  // a whole number of hours from UTC, so half hours in epoch seconds are also half hours on the
  // JST clock.
  const std::time_t cell = now.EpochSeconds() - now.EpochSeconds() % 1800;
  ASSERT_TRUE(test::SqliteProbe::Exec(
      dir_ + "/output_control_schedule.db",
      test::LogTestRoot::Read(std::string(VELK_FIXTURE_DIR) + "/output_control_schedule.sql") +
          "INSERT INTO output_control_schedule VALUES (" + std::to_string(cell) + ", 40, 0);"));
  // The same request now finds the row, so the schedule is read anew for the second page.
  const std::string page = MyHttpRequestHandler::GetPage("/OutputScheduleInfo");
  EXPECT_NE(page.find("<h1>出力制御スケジュール (JST)</h1><table"), std::string::npos) << page;
  // A rate below 100 is shown in red, which tells this cell apart from other text containing 40.
  EXPECT_NE(page.find("<font color=\"#FF0000\">40</font>"), std::string::npos);
}

}  // namespace
}  // namespace velk
