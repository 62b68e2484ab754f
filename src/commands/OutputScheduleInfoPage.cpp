// The "/OutputScheduleInfo" page of MyHttpRequestHandler.

#include <Poco/Exception.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "commands/HtmlText.h"
#include "commands/LoggerServer.h"
#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "core/TimeStamp.h"
#include "outputcontrol/OutputControlManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "storage/OutputControlScheduleData.h"
#include "storage/OutputControlScheduleDatabase.h"

namespace velk {

namespace {

const char kTag[] = "LSvr";
const char kTableOpen[] = "<table border=\"1\" cellspacing=\"0\" cellpadding=\"5\">";
// Added to epoch seconds before they are read as UTC, this gives the wall clock of Japan: 00:00
// UTC reads as 09:00.
constexpr std::time_t kJstOffsetSeconds = 9 * 3600;
constexpr std::time_t kCellSeconds = 30 * 60;
constexpr std::time_t kDaySeconds = 24 * 3600;
constexpr int kWindowDays = 7;

// The fields of `seconds` read as UTC.
std::tm Fields(std::time_t seconds) {
  std::tm fields{};
  gmtime_r(&seconds, &fields);
  return fields;
}

// Both texts go into the markup unchanged, so a caller must escape a value that may hold special
// characters.
std::string Row(const std::string& label, const std::string& value) {
  return "<tr><td>" + label + "</td><td>" + value + "</td></tr>";
}

}  // namespace

// Appends a table with one line per day and one cell per half hour. A cursor walks the grid and
// writes empty cells until it reaches the next row's time, which relies on the rows being in
// ascending order with at most one per half hour.
void MyHttpRequestHandler::CreateScheduleTable(
    std::string* page, const std::vector<std::shared_ptr<OutputControlScheduleData>>& rows) {
  std::string& out = *page;
  out += kTableOpen;
  std::time_t cursor = 0;
  int rowDay = 0;  // no day row open yet
  bool first = true;
  for (const auto& row : rows) {
    if (!row) continue;
    const std::time_t time = row->time_.EpochSeconds() + kJstOffsetSeconds;
    if (first) {
      first = false;
      // Moves the cursor back to midnight of the first row's day. A first row at 10:00 has
      // remainder 36000, so the walk starts 20 cells earlier. Adding a day before the second
      // modulo keeps the remainder from being negative for times before the epoch.
      cursor = time - ((time % kDaySeconds) + kDaySeconds) % kDaySeconds;
      out += "<tr><th>日付</th>";
      char cell[16];
      for (int hour = 0; hour < 24; ++hour) {
        // The header gets 24 * 2 = 48 time columns, matching the 1800-second step of the cursor.
        for (int minute : {0, 30}) {
          std::snprintf(cell, sizeof cell, "%02d:%02d", hour, minute);
          out += std::string("<th>") + cell + "</th>";
        }
      }
      out += "</tr>";
    }
    for (;;) {
      const std::tm fields = Fields(cursor);
      // A new day line opens only when a cell is about to be written, so a schedule ending at
      // 23:30 leaves no empty line for the next day.
      if (fields.tm_mday != rowDay) {
        if (rowDay != 0) out += "</tr>";
        char day[32];
        std::snprintf(day, sizeof day, "%02d/%02d", fields.tm_mon + 1, fields.tm_mday);
        out += std::string("<tr><td>") + day + "</td>";
        rowDay = fields.tm_mday;
      }
      if (cursor < time) {
        out += "<td></td>";
        cursor += kCellSeconds;
        continue;
      }
      const std::string rate = std::to_string(row->control_rate_);
      // A rate of 100 is shown plain; other rates are red so that restricted half hours stand out.
      out += row->control_rate_ == 100 ? "<td>" + rate + "</td>"
                                       : "<td><font color=\"#FF0000\">" + rate + "</font></td>";
      cursor += kCellSeconds;
      break;
    }
  }
  out += "</tr>";
  out += "</table>";
}

// Builds the page from top to bottom in one string. It stops early, without the schedule, when no
// update info is stored.
std::string MyHttpRequestHandler::GetOutputScheduleInfo() {
  std::string page;
  try {
    page +=
        "<!DOCTYPE html><head><meta charset=\"UTF-8\"/></head>"
        "<title>Output control info</title>";
    // One instant serves both the heading and the start of the schedule window, so the two cannot
    // fall on different days.
    const TimeStamp now;
    page += "<h1>現在の出力</h1><p style=\"font-size:1.5em;\">" +
            now.FormatLocal(TimeStamp::kDateTimePattern) + " (JST)   " +
            std::to_string(OutputControlManager::GetInstance()->GetCurrentRate()) + " %</p>";

    SystemSettingXmlManager* settings = SystemSettingXmlManager::GetInstance();
    page += "<h1>SystemSetting.xml</h1>";
    page += kTableOpen;
    page += Row("発電所ID", HtmlText::Escape(settings->GetOutputControlPlantId()));
    page += Row("スタンドアローン", HtmlText::Escape(settings->GetOutputControlStandAlone()));
    page += "</table>";

    auto info = std::make_shared<OutputControlUpdateScheduleInfoData>();
    OutputControlUpdateScheduleInfoDatabase::GetInstance()->GetUpdateScheduleInfo(info);
    if (info->plant_id_.empty()) {
      page += "出力制御設定 なし";
      return page;
    }
    page += "<h1>逆潮流防止機能</h1><p style=\"font-size:1.5em;\">";
    page += DaemonServices::Get().IsArControl() ? "ON" : "OFF";
    page += "</p>";

    page += "<h1>出力制御情報</h1>";
    page += kTableOpen;
    page += Row("発電所ID", HtmlText::Escape(info->plant_id_));
    page +=
        Row("最終更新日時(JST)", info->last_update_time_.FormatLocal(TimeStamp::kDateTimePattern));
    // A next update time of 0 epoch seconds counts as not set and gives an empty cell instead of a
    // date in 1970.
    page += Row("次回更新日時(JST)",
                info->next_update_time_.EpochSeconds() == 0
                    ? std::string()
                    : info->next_update_time_.FormatLocal(TimeStamp::kDateTimePattern));
    page += Row("固定スケジュール更新フラグ", std::to_string(info->fixed_schedule_update_flag_));
    page +=
        Row("固定スケジュール更新必要か", info->is_need_update_fixed_schedule_ ? "TRUE" : "FALSE");
    page += "</table>";

    TimeStamp start = now;
    start.TruncateToDayMinusJstOffset();
    TimeStamp end = start;
    // The window ends one second before the eighth day begins: 7 * 86400 - 1 = 604799 seconds
    // after the start, so that day's first row is left out.
    end.Add(Poco::Timestamp::resolution(), kWindowDays * kDaySeconds - 1);
    page += "<h1>出力制御スケジュール (JST)</h1>";
    const auto rows = OutputControlScheduleDatabase::GetInstance()->GetOCtlSDBFromDate(start, end);
    if (rows.empty()) {
      page += "<p>出力制御スケジュール なし</p>";
    } else {
      CreateScheduleTable(&page, rows);
    }
  } catch (const Poco::Exception& e) {
    // The page string lives outside the try block, so what was appended before the exception is
    // still returned.
    LoggerLog::E(kTag, "GetOCtlInf err. [" + e.displayText() + "]");
  }
  return page;
}

}  // namespace velk
