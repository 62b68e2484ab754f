/*
 * Chooses the battery operating mode every 100 ms and carries out the change from one mode to the
 * next. The choice comes from a time table read at Initialize, which a stop file overrides and a
 * power outage contact overrides in turn. Initialize must succeed before StartLogging creates the
 * timer; each tick then reads the analog input, decides the mode, hands over between the controls
 * and calls ControlRates. Values from devices arrive on other threads, go on to the control whose
 * mode is active and are also kept here. The control lock guards the schedule and the kept values,
 * while modes, rates and the battery map can be read without it.
 */
#include "batterycontrol/BatteryModeControl.h"

#include <Poco/Format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "batterycontrol/FrequencyContainmentReserveControl.h"
#include "batterycontrol/SelfConsumptionAnalogControl.h"
#include "batterycontrol/SelfConsumptionControl.h"
#include "board/AnalogLimitCheck.h"
#include "board/AngifWrapper.h"
#include "board/CtifWrapper.h"
#include "core/Clock.h"
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/StringUtil.h"
#include "core/ThreadName.h"
#include "core/TimeStamp.h"
#include "core/UnitUtility.h"
#include "devicedef/ChannelDoor.h"
#include "devicedef/ControlValueSink.h"
#include "outputcontrol/OutputControlManager.h"
#include "outputcontrol/OutputFluctuationSuppressionControl.h"
#include "outputcontrol/OutputFluctuationSuppressionFormat.h"
#include "server/ErrorManager.h"
#include "settings/FunctionMode.h"
#include "settings/LoggerSettingXmlManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/VaildTimeManager.h"
#include "storage/OCHistoryDatabase.h"
#include "storage/PowerOnHistoryTask.h"

namespace velk {

VELK_SINGLETON_DEFINE(BatteryModeControl)

namespace {

using ofs_format::Fmt;

// The tag of the log lines written by this class.
const char kTag[] = "BMCtl";
// Minutes of the day run from 0 to 1439, and both ends of a time span are inclusive, so a whole
// day is written 0 to 1439 and not 0 to 1440.
constexpr int kLastMinute = 1439;
// Bound for the power field in both uploaded files. The time setting replaces a value beyond it by
// 50, while the instructions drop the whole line.
constexpr double kPowerLimit = 10000.0;
// The uploaded schedule files hold a few dozen short lines; a larger file is refused unread.
constexpr std::size_t kMaxUploadBytes = 1024 * 1024;
// The timer period and also the unit of the tick counts in CopySettings: a setting of 3 seconds
// becomes 30 ticks. Changing it changes both together, which keeps the durations right.
constexpr int kTickMs = 100;

// Indexed by mode number plus one, because the numbers start at -1: "NON" is -1, "UNC" is 0 and
// "GCH" is 8. A new mode must be added at the matching place.
const char* const kModeNames[] = {"NON", "UNC", "FIX", "SCA", "CHG",
                                  "DIS", "FCR", "OFS", "OUT", "GCH"};

// Uses the steady clock, so a time correction during a file read cannot give a negative or huge
// duration in the log.
long ElapsedMs(std::chrono::steady_clock::time_point started) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - started)
                               .count());
}

// The finite check matters because a NaN passes range tests written as value < low || value >
// high: both comparisons are false, and the later cast to int would be undefined.
bool ParseNumber(const std::string& field, double& value) {
  int32_t error = 0;
  value = StringUtil::ToDouble(field, &error);
  return error == 0 && std::isfinite(value);
}

const char* Bool(bool value) { return value ? "true" : "false"; }

// Keeps one decimal; a half is rounded away from zero, so 52.25 becomes 52.3 and -52.25 becomes
// -52.3.
double Round1(double value) { return std::round(value * 10.0) / 10.0; }

// An empty map gives 0 instead of dividing zero by zero, whose NaN would spread into the averages.
double Mean(const std::map<std::string, double>& values) {
  if (values.empty()) return 0.0;
  double sum = 0.0;
  for (const auto& entry : values) sum += entry.second;
  return sum / static_cast<double>(values.size());
}

// The lock covers the read only, and the parsing is done by the caller after it is released.
// Trimming takes away the final line end, so the last line is parsed without it. The caller must
// look at tooLarge before using the text.
std::string ReadTrimmed(std::mutex& fileMutex, const std::string& path, bool* tooLarge) {
  std::lock_guard<std::mutex> fileLock(fileMutex);
  return StringUtil::Trim(StringUtil::ReadFile(path, kMaxUploadBytes, tooLarge));
}

}  // namespace

// The battery map starts as an empty map and not as null, because the readers use the loaded
// pointer without a check.
BatteryModeControl::BatteryModeControl() : batteries_(std::make_shared<BatteryMap>()) {}

// The timer calls back into this object, so it must be stopped before the members go away.
BatteryModeControl::~BatteryModeControl() { StopTimer(); }

// A number outside the table is shown as digits, so it cannot index past the names.
std::string BatteryModeControl::ModeToString(int mode) {
  if (mode >= kBatteryModeNone && mode <= kBatteryModeGch) return kModeNames[mode + 1];
  return std::to_string(mode);
}

// Normal here means a mode other than none (-1) and outage (7): 0 to 6 and 8 pass.
// ProcessModeStart uses this so that only a real change into or out of outage sends a request to
// the channels.
bool BatteryModeControl::IsNormalMode(int mode) {
  const bool normal = (mode >= 0 && mode < kBatteryModeOut) || mode == kBatteryModeGch;
  VELK_LOG_V(kTag, Fmt("IsNormalMode md:%s %s", ModeToString(mode).c_str(), Bool(normal)));
  return normal;
}

// Common exit for the failures of Initialize. It returns false so that the caller can write return
// Fail(), and it switches the function mode off as well as the flag, so both agree.
bool BatteryModeControl::Fail() {
  enabled_ = false;
  DaemonServices::Get().DisableFuncMode(FunctionMode::kBmc);
  return false;
}

// ---- Settings ----

void BatteryModeControl::CopySettings(const XmlDataGeneralBatteryMode& block) {
  // Filled before the time table is read and before the driven controls are marked; the analog
  // check is then reset with the tick limit worked out here.
  Settings& s = settings_;
  s.analog_upper_limit = block.analog_upper_limit_;
  s.analog_lower_limit = block.analog_lower_limit_;
  s.analog_limit_over_time = block.analog_limit_over_time_;
  s.battery_rated_output = block.battery_rated_output_;
  s.inhibition_ratio = block.inhibition_ratio_;
  s.raise = block.charge_discharge_raise_rate_;
  s.lowering = block.charge_discharge_lowering_rate_;
  s.discharge_threshold = block.discharge_threshold_;
  s.charge_threshold = block.charge_threshold_;
  s.power_outage_mode = block.power_outage_mode_;
  s.contact_detection_no = block.contact_detection_no_;
  s.pv_stop_soc = block.pv_stop_initiation_soc_;
  s.pv_restart_soc = block.pv_charge_restart_soc_;
  VELK_LOG_V(kTag, Fmt("Init analog_upper_limit = %d", s.analog_upper_limit));
  VELK_LOG_V(kTag, Fmt("Init analog_lower_limit = %d", s.analog_lower_limit));
  VELK_LOG_V(kTag, Fmt("Init analog_limit_over_time = %d", s.analog_limit_over_time));
  VELK_LOG_V(kTag, Fmt("Init battery_rated_output = %d", s.battery_rated_output));
  VELK_LOG_V(kTag, Fmt("Init inhibition_ratio = %d", s.inhibition_ratio));
  VELK_LOG_V(kTag, Fmt("Init charge_discharge_raise_rate = %d", s.raise));
  VELK_LOG_V(kTag, Fmt("Init charge_discharge_lowering_rate = %d", s.lowering));
  VELK_LOG_V(kTag, Fmt("Init discharge_threshold = %d", s.discharge_threshold));
  VELK_LOG_V(kTag, Fmt("Init charge_threshold = %d", s.charge_threshold));
  VELK_LOG_V(kTag, Fmt("Init power_outage_mode = %d", s.power_outage_mode ? 1 : 0));
  VELK_LOG_V(kTag, Fmt("Init contact_detection_no = %d", s.contact_detection_no));
  VELK_LOG_V(kTag, Fmt("Init pv_stop_initiation_soc = %f", s.pv_stop_soc));
  VELK_LOG_V(kTag, Fmt("Init pv_charge_restart_soc = %f", s.pv_restart_soc));

  const SystemSettingXmlManager* system = SystemSettingXmlManager::GetInstance();
  pcs_capacity_ = system->GetTotalPcsCapacity();
  // With a total capacity of 500 this gives 25.
  five_percent_ = pcs_capacity_ * 0.05;
  VELK_LOG_V(kTag, Fmt("Init pcs capacity:%f[kW], 5parcent:%f[kW]", pcs_capacity_, five_percent_));
  ReadPvSetting(block.pv_setting_);

  LoggerSettingXmlManager* logger = LoggerSettingXmlManager::GetInstance();
  s.inc = logger->GetOutputControlRaiseRate();
  s.dec = logger->GetOutputControlLoweringRate();
  const double intervalSeconds = logger->GetBatteryModeBatteryControlInterval();
  // The seconds are turned into whole ticks and the rest is cut off: 0.5 s gives 5 ticks, 0.25 s
  // gives 2, and anything under 0.1 s gives 0.
  s.interval_ticks = static_cast<int>(intervalSeconds * 1000 / kTickMs);
  const int overtime = logger->GetBatteryModePowerOvertime();
  s.overtime_ticks = overtime * 1000 / kTickMs;
  // Multiplied before the division, so whole seconds convert without loss: 5 s gives 50 ticks.
  s.limit_ticks = s.analog_limit_over_time * 1000 / kTickMs;
  VELK_LOG_V(kTag, Fmt("Init rate_incremental = %f", s.inc));
  VELK_LOG_V(kTag, Fmt("Init rate_decremental = %f", s.dec));
  VELK_LOG_V(kTag, Fmt("Init battery_control_interval_ms = %f, battery_control_interval_cnt =%d",
                       intervalSeconds * 1000, s.interval_ticks));
  VELK_LOG_V(kTag, Fmt("Init battery_mode_power_overtime = %d, power_overtime_cnt = %d", overtime,
                       s.overtime_ticks));
  VELK_LOG_V(kTag,
             "Init charge_discharge_instructions_path = " +
                 RootPath::Strip(FileUtil::GetInstance()->GetChargeDischargeInstructionsDir()));
}

void BatteryModeControl::ReadPvSetting(const std::string& text) {
  // Cleared first, so that a second Initialize replaces the list instead of adding to it.
  pv_pcs_keys_.clear();
  std::string accepted;
  const std::string trimmed = StringUtil::Trim(text);
  if (!trimmed.empty()) {
    const SystemSettingXmlManager* system = SystemSettingXmlManager::GetInstance();
    for (const std::string& item : StringUtil::Split(trimmed, ',')) {
      int32_t error = 0;
      const int32_t id = StringUtil::ToInt(item, &error);
      // One bad entry is skipped and the others still count. With "3,x,300", x fails to convert,
      // 300 lies outside 1 to 255, and 3 goes on to the PCS test.
      if (error != 0 || id < 1 || id > 255) {
        LoggerLog::E(kTag, "Init batteryModePVSetting convert error skip. device_id:" + item);
        continue;
      }
      // The id is written back from the number, so the lookups get one plain form however the
      // setting text spelled it.
      const std::string idText = std::to_string(id);
      if (!system->IsPcsDevice(idText)) {
        LoggerLog::E(kTag, Fmt("Init batteryModePVSetting not PCS. device_id:%d", id));
        continue;
      }
      pv_pcs_keys_.push_back(system->GetDeviceKeyById(idText));
      accepted += idText + ",";
    }
  }
  VELK_LOG_V(kTag, "Init pv_setting = " + accepted);
}

// Reads the settings, then the time table, and only then marks the other controls as driven from
// here, so a failure in the first two steps leaves them unmarked by this call. enabled_ is set
// last, since StartLogging creates the timer on the strength of it. A table file that is present
// but has no valid line does not fail.
bool BatteryModeControl::Initialize() {
  VELK_LOG_V(kTag, "Initialize");
  const auto general = SystemSettingXmlManager::GetInstance()->GetGeneral();
  if (!general) {
    LoggerLog::E(kTag, "XmlDataGeneral is null");
    return Fail();
  }
  const auto batteryMode = general->battery_mode_;
  if (!batteryMode) {
    LoggerLog::E(kTag, "BatteryMode is null");
    return Fail();
  }
  VELK_LOG_V(kTag, Fmt("Init enabled = %d", batteryMode->enabled_ ? 1 : 0));
  if (!batteryMode->enabled_) return Fail();
  CopySettings(*batteryMode);
  analog_check_.Reset(settings_.limit_ticks);
  current_mode_ = kBatteryModeNone;
  VELK_LOG_V(kTag, "Init current_mode = " + ModeToString(kBatteryModeNone));
  if (!UpdateBatteryModeTimeSetting()) {
    LoggerLog::E(kTag, "BatteryMode no time setting.");
    return Fail();
  }
  {
    std::lock_guard<std::mutex> lock(control_mutex_);
    // UpdateBatteryModeTimeSetting has left the row pointer null. The default row applies until
    // the table first covers the current minute; month -1 equals no real month, so that first
    // lookup cannot take the default row for a match.
    current_row_ = &default_row_;
    current_row_month_ = -1;
  }
  // The self-consumption settings are refreshed before its analog control is fetched, because a
  // reload can put a new, unmarked one in place.
  SelfConsumptionControl::GetInstance()->UdSCSetting();
  const auto analog = DrivenAnalogControl();
  FrequencyContainmentReserveControl* fcr = FrequencyContainmentReserveControl::GetInstance();
  fcr->SetBatteryModeDriven(true);
  OutputFluctuationSuppressionControl* ofs = OutputFluctuationSuppressionControl::GetInstance();
  ofs->UdSetting();
  ofs->SetBatteryModeDriven(true);
  VELK_LOG_V(kTag, Fmt("Init set bat mode. sc:%s, ofs:%s, fcr:%s",
                       Bool(analog != nullptr && analog->IsBatteryModeDriven()),
                       Bool(ofs->IsBatteryModeDriven()), Bool(fcr->IsBatteryModeDriven())));
  enabled_ = true;
  return true;
}

std::shared_ptr<SelfConsumptionAnalogControl> BatteryModeControl::DrivenAnalogControl() {
  // A settings reload replaces self-consumption's analog control with one that is not marked.
  std::shared_ptr<SelfConsumptionAnalogControl> analog =
      SelfConsumptionControl::GetInstance()->GetAnalogControl();
  // Marking is repeated on each call that finds an unmarked control, so a caller can simply ask
  // again after a reload. The result is null when self-consumption has no analog control.
  if (analog && !analog->IsBatteryModeDriven()) analog->SetBatteryModeDriven(true);
  return analog;
}

// ---- The time setting ----

std::vector<BatteryModeControl::TimeSettingRow> BatteryModeControl::ParseTimeSettingText(
    const std::string& text, std::vector<std::string>* discarded) {
  // Each line holds month, start, end, mode, power, max and min. A line is kept only when all
  // seven are filled, its end is not before its start, and it begins after the end of the row kept
  // before it in the same month.
  std::vector<TimeSettingRow> rows;
  for (const std::string& line : StringUtil::Split(text, '\n')) {
    TimeSettingRow row;
    int position = 1;
    for (const std::string& field : StringUtil::Split(line, ',')) {
      double value = 0.0;
      // position moves on only when a field is accepted. A field that is not a number or is out of
      // range is passed over, and the next one is tried for the same place, so "x,3,0,479,..."
      // still reads month 3. Fields after the seventh are ignored.
      if (position > 7 || !ParseNumber(field, value)) continue;
      switch (position) {
        case 1:
          if (value < 1 || value > 12) continue;
          row.month = static_cast<int>(value);
          break;
        case 2:
        case 3:
          if (value < 0 || value > kLastMinute) continue;
          (position == 2 ? row.start : row.end) = static_cast<int>(value);
          break;
        case 4:
          // From here on an out-of-range value gets a substitute and does not cost the line: mode
          // 9 becomes -1, a max of 120 becomes 75 and a min of -5 becomes 25.
          row.mode = (value < 0 || value > 8) ? -1 : static_cast<int>(value);
          break;
        case 5:
          row.power = (value < -kPowerLimit || value > kPowerLimit) ? 50 : static_cast<int>(value);
          break;
        case 6:
          row.max = (value < 0 || value > 100) ? 75.0 : value;
          break;
        default:
          row.min = (value < 0 || value > 100) ? 25.0 : value;
          break;
      }
      ++position;
    }
    // Only the last kept row is compared, so the rows of a month must come in rising order. After
    // 0 to 479 a row may start at 480 but not at 479; a row 0 to 479 that follows 480 to 1439 is
    // dropped too.
    const bool overlaps =
        !rows.empty() && rows.back().month == row.month && row.start <= rows.back().end;
    // position has reached 8 only if all seven places were filled.
    if (position <= 7 || row.end < row.start || overlaps) {
      if (discarded != nullptr) discarded->push_back(line);
      continue;
    }
    rows.push_back(row);
  }
  return rows;
}

// Lays the rows out as one slot per minute for twelve months, so a tick finds its row with one
// access. A slot holds the index of the row, or -1 where no row applies. The indexes fit only the
// vector they were built from, so table and rows must be replaced together under the control lock.
std::vector<int32_t> BatteryModeControl::BuildMinuteTable(const std::vector<TimeSettingRow>& rows) {
  std::vector<int32_t> table(static_cast<std::size_t>(kMonths) * kMinutesPerDay, -1);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TimeSettingRow& row = rows[i];
    // Guards the writes below against a row that would reach outside the table, since this method
    // also takes rows that did not come from the parser.
    if (row.month < 1 || row.month > kMonths || row.start < 0 || row.end > kLastMinute) continue;
    const std::size_t base = static_cast<std::size_t>(row.month - 1) * kMinutesPerDay;
    for (int minute = row.start; minute <= row.end; ++minute) {
      // The end minute is included. If two rows cover the same minute, the later one wins.
      table[base + minute] = static_cast<int32_t>(i);
    }
  }
  return table;
}

// Replaces the rows, the minute table and the current row under one lock, so a tick sees either
// the old set or the new one. It returns false if the file is missing or too large, and true for a
// file without any valid line.
bool BatteryModeControl::UpdateBatteryModeTimeSetting() {
  const auto started = std::chrono::steady_clock::now();
  const std::string path = FileUtil::GetInstance()->GetBatteryModeTimeSettingPath();
  const std::string shown = RootPath::Strip(path);
  std::lock_guard<std::mutex> lock(control_mutex_);
  // The old schedule is dropped before the file is looked at, so a missing or oversized file
  // leaves an empty table and not the rows of the previous one.
  time_settings_.clear();
  minute_table_ = BuildMinuteTable(time_settings_);
  // The rows the current row pointed into are gone.
  current_row_ = nullptr;
  current_row_month_ = -1;
  if (!FileUtil::Exists(path)) {
    LoggerLog::E(kTag, "read file none." + shown);
    return false;
  }
  bool tooLarge = false;
  const std::string text = ReadTrimmed(file_mutex_, path, &tooLarge);
  if (tooLarge) {
    LoggerLog::E(kTag, "read file too large." + shown);
    return false;
  }
  std::vector<std::string> discarded;
  time_settings_ = ParseTimeSettingText(text, &discarded);
  for (const std::string& line : discarded) LoggerLog::W(kTag, "read data discard." + line);
  // Every line thrown away (a file written with CR LF line ends loses all but its last) leaves
  // the plant at NON all day: worth one error line, not a silent start.
  if (time_settings_.empty()) LoggerLog::E(kTag, "read data none." + shown);
  LoggerLog::I(
      kTag, Poco::format("UpdateBatteryModeTimeSetting file:%s %ldms", shown, ElapsedMs(started)));
  for (const TimeSettingRow& row : time_settings_) {
    VELK_LOG_V(kTag, Fmt("read data mon:%d, st:%d, end:%d, md:%d, pow:%d, max:%f, min:%f",
                         row.month, row.start, row.end, row.mode, row.power, row.max, row.min));
  }
  minute_table_ = BuildMinuteTable(time_settings_);
  return true;
}

// Moves the current row on to the one for this minute and returns true only when the row changed,
// which lets the caller log once per change. A minute that no row covers leaves the current row as
// it is, so its mode goes on through the gap. The control lock must be held, because the pointer
// refers into time_settings_.
bool BatteryModeControl::FindTimeSetting(int month, int minute, const TimeSettingRow*& current,
                                         int& currentMonth) const {
  // These checks keep the index below inside the table; an empty table simply means that nothing
  // is found.
  if (month < 1 || month > kMonths || minute < 0 || minute > kLastMinute || minute_table_.empty()) {
    return false;
  }
  const int32_t index =
      minute_table_[static_cast<std::size_t>(month - 1) * kMinutesPerDay + minute];
  if (index < 0 || static_cast<std::size_t>(index) >= time_settings_.size()) return false;
  // Still inside the current row: the month is compared through its own variable, as the default
  // row is held with month -1.
  if (current != nullptr && currentMonth == month && current->start <= minute &&
      minute <= current->end) {
    return false;
  }
  const TimeSettingRow* found = &time_settings_[static_cast<std::size_t>(index)];
  const bool changed = found != current;
  current = found;
  currentMonth = month;
  return changed;
}

// ---- The instructions ----

std::vector<BatteryModeControl::InstructionRow> BatteryModeControl::ParseInstructionText(
    const std::string& text) {
  // Each line is power, month, start and end, so "500,3,1380,60" means 500 in March from 23:00 to
  // 01:00. Here an end before the start is allowed and runs past midnight, which the time setting
  // does not accept.
  std::vector<InstructionRow> rows;
  for (const std::string& line : StringUtil::Split(text, '\n')) {
    const std::vector<std::string> fields = StringUtil::Split(line, ',');
    if (fields.size() != 4) continue;
    InstructionRow row;
    int filled = 0;
    for (const std::string& field : fields) {
      double value = 0.0;
      // With exactly four fields on the line, one that is skipped leaves filled at 3 at most, and
      // the line is dropped below.
      if (!ParseNumber(field, value)) continue;
      if (filled == 0) {
        if (value < -kPowerLimit || value > kPowerLimit) continue;
        row.power = value;
      } else if (filled == 1) {
        if (value < 1 || value > 12) continue;
        row.month = static_cast<int>(value);
      } else {
        if (value < 0 || value > kLastMinute) continue;
        (filled == 2 ? row.start : row.end) = static_cast<int>(value);
      }
      ++filled;
    }
    if (filled == 4) rows.push_back(row);
    // Bounds the memory a long file can take: lines after the first kMaxInstructions valid ones
    // are not read.
    if (rows.size() >= kMaxInstructions) break;
  }
  return rows;
}

// Goes through all rows, so if several cover the minute the last one wins. A power of 0 can be a
// real instruction, so the caller has to use the return value to tell it from no instruction at
// all.
bool BatteryModeControl::FindInstruction(const std::vector<InstructionRow>& rows, int month,
                                         int minute, double* power) {
  bool found = false;
  double value = 0.0;
  for (const InstructionRow& row : rows) {
    if (row.month != month) continue;
    // A span from 1380 to 60 holds minute 1400 and minute 30 but not 600. The month is that of the
    // current day, so the part after midnight on the last day of March is not matched by a March
    // row.
    const bool inside = row.end < row.start ? (minute >= row.start || minute <= row.end)
                                            : (row.start <= minute && minute <= row.end);
    if (!inside) continue;
    value = row.power;
    found = true;
  }
  if (power != nullptr) *power = value;
  return found;
}

// Reads the file again only when its stamp has changed. The file work is done without the control
// lock, so a slow disk does not hold up the tick; the lock is taken just to compare the stamp and
// to swap in the new rows.
void BatteryModeControl::ReadChargeDisChargeInstructions() {
  const auto started = std::chrono::steady_clock::now();
  const std::string path = FileUtil::GetInstance()->GetChargeDischargeInstructionsPath();
  const std::string shown = RootPath::Strip(path);
  if (!FileUtil::Exists(path)) {
    std::lock_guard<std::mutex> lock(control_mutex_);
    instructions_.clear();
    // The state is 0 for no file, 1 for a file seen and -1 after a reset. It exists so that the
    // repeated check logs a change once and not on every pass.
    if (instructions_file_state_ != 0) {
      VELK_LOG_V(kTag, "ReadChargeDisChargeInstructions no file:" + shown);
    }
    instructions_file_state_ = 0;
    // With the stamp forgotten, a file that comes back is read even if its time and size equal
    // those of the one that went away.
    instructions_file_stamp_ = FileUtil::ChangeStamp();
    return;
  }
  // The whole-second time would miss a rewrite within the same second: a change is told by the
  // nanosecond time and the size.
  const FileUtil::ChangeStamp stamp = FileUtil::GetChangeStamp(path);
  {
    // The stamp was taken before the read on purpose: a rewrite during the read then shows up as a
    // different stamp on the next pass and is read again.
    std::lock_guard<std::mutex> lock(control_mutex_);
    // stamp.exists is tested too, because the file can vanish after the check above; two empty
    // stamps would otherwise count as an unchanged file.
    if (stamp.exists && stamp == instructions_file_stamp_) {
      if (instructions_file_state_ != 1) {
        VELK_LOG_V(kTag, "ReadChargeDisChargeInstructions not update. file:" + shown);
      }
      instructions_file_state_ = 1;
      return;
    }
  }
  bool tooLarge = false;
  const std::string text = ReadTrimmed(file_mutex_, path, &tooLarge);
  // A file over the cap counts as one without valid lines.
  if (tooLarge) LoggerLog::E(kTag, "ReadChargeDisChargeInstructions file too large:" + shown);
  std::vector<InstructionRow> rows =
      tooLarge ? std::vector<InstructionRow>() : ParseInstructionText(text);
  std::lock_guard<std::mutex> lock(control_mutex_);
  instructions_ = std::move(rows);
  instructions_file_stamp_ = stamp;
  instructions_file_state_ = 1;
  LoggerLog::I(kTag, Poco::format("ReadChargeDisChargeInstructions file:%s %ldms", shown,
                                  ElapsedMs(started)));
  for (const InstructionRow& row : instructions_) {
    VELK_LOG_V(kTag, Fmt("read data pow:%f, month:%d, st:%d, end:%d", row.power, row.month,
                         row.start, row.end));
  }
}

// Takes the control lock itself, so it must not be called by code that already holds it; such code
// uses ScheduledPowerAt.
bool BatteryModeControl::GetScheduledChargeDischargePowerKw(double* power) {
  const std::time_t now = TimeStamp::Now()->EpochSeconds();
  std::tm local{};
  localtime_r(&now, &local);
  std::lock_guard<std::mutex> lock(control_mutex_);
  return ScheduledPowerAt(local, power);
}

// The control lock must be held by the caller, since instructions_ is read here. tm_mon counts
// from 0, hence the plus one, and 13:30 becomes minute 810.
bool BatteryModeControl::ScheduledPowerAt(const std::tm& local, double* power) {
  double found = 0.0;
  const bool inForce =
      FindInstruction(instructions_, local.tm_mon + 1, local.tm_hour * 60 + local.tm_min, &found);
  VELK_LOG_V(kTag, Fmt("GetScheduledChargeDischargePowerKw %d:%f", inForce ? 1 : 0, found));
  if (power != nullptr) *power = found;
  return inForce;
}

// Timer callback that refreshes the instructions and then lets the active control do its own
// periodic file work. It runs beside the 100 ms tick, so slow file access does not lengthen that
// tick.
void BatteryModeControl::CheckScheduleFileUpdate(Poco::Timer& timer) {
  try {
    ReadChargeDisChargeInstructions();
    // Read once, so that both comparisons see the same mode even if the tick changes it meanwhile.
    const int mode = current_mode_;
    if (mode == kBatteryModeFcr) {
      FrequencyContainmentReserveControl::GetInstance()->FileAccess(timer);
    } else if (mode == kBatteryModeOfs) {
      OutputFluctuationSuppressionControl::GetInstance()->OnTimer1000ms(timer);
    }
    std::size_t count = 0;
    {
      std::lock_guard<std::mutex> lock(control_mutex_);
      count = instructions_.size();
    }
    VELK_LOG_V(kTag, "schedule file updated count=" + std::to_string(count));
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("CheckScheduleFileUpdate fail.") + e.what());
  }
}

// Returns a copy, because a reload may replace the rows as soon as the lock is released.
std::vector<BatteryModeControl::TimeSettingRow> BatteryModeControl::GetTimeSettingRows() {
  std::lock_guard<std::mutex> lock(control_mutex_);
  return time_settings_;
}

std::vector<BatteryModeControl::InstructionRow> BatteryModeControl::GetInstructionRows() {
  std::lock_guard<std::mutex> lock(control_mutex_);
  return instructions_;
}

// ---- The stop state ----

std::string BatteryModeControl::StopStatePath() {
  // Building the path makes its directory: once, not on every tick.
  std::lock_guard<std::mutex> lock(timer_mutex_);
  // timer_mutex_ also guards this cached path. StartLogging gets here with the control lock held,
  // so the order is control lock first, then timer lock; taking them the other way round elsewhere
  // could deadlock.
  if (stop_state_path_.empty())
    stop_state_path_ = FileUtil::GetInstance()->GetBatteryModeStatePath();
  return stop_state_path_;
}

// The file decides and stop_state_ only mirrors it. The exchange returns the former value, so only
// a change is logged.
void BatteryModeControl::UpdateStopState() {
  const bool exists = FileUtil::Exists(StopStatePath());
  if (stop_state_.exchange(exists) != exists) {
    VELK_LOG_V(kTag, std::string("Update stop state:") + (exists ? "1" : "0"));
  }
}

// Sets the flag at once, then makes the file that carries it. The flag alone would not last: the
// next tick sets it from the file's existence, and removing the file ends the stop.
void BatteryModeControl::CreateStopStateFile() {
  stop_state_ = true;
  FileUtil* files = FileUtil::GetInstance();
  const std::string path = StopStatePath();
  if (FileUtil::Exists(path)) return;
  VELK_LOG_V(kTag, "Stop state create file:" + RootPath::Strip(path));
  FileUtil::CreateDirectories(files->GetBatteryModeFunctionDir(), true);
  // CreateFile never follows a link at the path: it replaces it.
  FileUtil::CreateFile(path);
}

// ---- Start, stop and the tick ----

bool BatteryModeControl::StartLogging() {
  VELK_LOG_V(kTag, "StartLogging");
  {
    // The whole reset is made under the control lock, so a tick or an arriving value cannot see
    // modes and counters half set back.
    std::lock_guard<std::mutex> lock(control_mutex_);
    VELK_LOG_V(kTag, Fmt("StartLogging mode set mode:%s->%s", ModeToString(current_mode_).c_str(),
                         ModeToString(kBatteryModeNone).c_str()));
    // Starting from NON makes the first tick wait for a valid clock and then enter its mode
    // through the normal change path.
    current_mode_ = kBatteryModeNone;
    next_mode_ = kBatteryModeNone;
    UpdateStopState();
    ChannelDoor::Get().SetFpgaCommand(kBatteryModeNone);
    // Marked before the start, so that it starts no timer of its own.
    if (IsEnabled()) DrivenAnalogControl();
    SelfConsumptionControl::GetInstance()->StartCycle();
    FrequencyContainmentReserveControl::GetInstance()->StartLogging();
    OutputFluctuationSuppressionControl::GetInstance()->StartLogging();
    battery_tick_count_ = 0;
    analog_check_.Reset(settings_.limit_ticks);
  }
  // Still returns true: a battery mode that is switched off by its setting is not a start failure,
  // it only gets no timer.
  if (!IsEnabled()) {
    LoggerLog::W(kTag, "battery mode disabled by setting");
    return true;
  }
  std::lock_guard<std::mutex> lock(timer_mutex_);
  // The check makes a second start keep the running timer. A start delay of 0 lets the first tick
  // follow at once.
  if (!timer_) {
    timer_ = std::make_unique<Poco::Timer>(0, kTickMs);
    StartNamedTimer(*timer_,
                    Poco::TimerCallback<BatteryModeControl>(*this, &BatteryModeControl::OnTimer),
                    "bmc-tick");
  }
  LoggerLog::I(kTag, "control thread started (100ms)");
  return true;
}

// Moves the timer out under its lock and stops it after releasing it, since a tick in hand needs
// that same lock for the stop file path. Must not be called from the tick itself, which would wait
// for its own end.
void BatteryModeControl::StopTimer() {
  std::unique_ptr<Poco::Timer> timer;
  {
    std::lock_guard<std::mutex> lock(timer_mutex_);
    timer = std::move(timer_);
  }
  if (!timer) return;
  // Waits for a tick in hand; the tick takes the control lock, so it must not be held here.
  timer->stop();
  VELK_LOG_V(kTag, "100ms timer thread stop.");
}

void BatteryModeControl::StopLogging() {
  VELK_LOG_V(kTag, "StopLogging");
  // First, so that no tick can use the row pointer or the lists while they are cleared below.
  StopTimer();
  std::lock_guard<std::mutex> lock(control_mutex_);
  current_row_ = nullptr;
  current_row_month_ = -1;
  std::atomic_store(&batteries_, std::shared_ptr<const BatteryMap>(std::make_shared<BatteryMap>()));
  instructions_.clear();
}

// Nothing may escape from here: a failed cycle is logged and the next tick tries again. A cycle
// that takes the full 100 ms or more gets a warning, as it has used up its period.
void BatteryModeControl::OnTimer(Poco::Timer& timer) {
  try {
    const int64_t started = Clock::NowMonotonicMicros();
    ProcessCycle(timer);
    const int64_t elapsedMs = (Clock::NowMonotonicMicros() - started) / 1000;
    if (elapsedMs >= kTickMs) {
      LoggerLog::W(kTag, Fmt("100ms over %f", static_cast<double>(elapsedMs)));
    }
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("OnTimer exception:") + e.what());
  } catch (...) {
    LoggerLog::E(kTag, "OnTimer exception.");
  }
}

// Runs one cycle on the caller's thread, passing idle_timer_ because the driven controls expect a
// timer argument.
void BatteryModeControl::ProcessCycle() { ProcessCycle(idle_timer_); }

void BatteryModeControl::ProcessCycle(Poco::Timer& timer) {
  const std::time_t now = TimeStamp::Now()->EpochSeconds();
  localtime_r(&now, &time_);
  int32_t raw = 0;
  // A failed read keeps the last good value, so a single miss does not look like a jump of the
  // input to 0.
  if (AngifWrapper::GetInstance()->GetValue(&raw)) raw_analog_ = raw;
  CheckAnalogLimit();
  // Done before the control lock is taken, so the file check does not hold up the threads that
  // deliver device values; and before the decision, so a new stop file counts in this same tick.
  UpdateStopState();
  std::lock_guard<std::mutex> lock(control_mutex_);
  DecideNextMode();
  // True only during the cycle in which the mode changed, so ControlRates below can tell the first
  // cycle of a mode.
  mode_changed_ = false;
  const int current = current_mode_;
  if (next_mode_ != current) {
    VELK_LOG_V(kTag, Fmt("ProcessCycle mode:%s->%s", ModeToString(current).c_str(),
                         ModeToString(next_mode_).c_str()));
    // The old mode is closed before the new one is opened, and current_mode_ moves only after
    // both. Until then arriving values still go to the old control.
    ProcessModeStop(current);
    ProcessModeStart(current, next_mode_);
    current_mode_ = next_mode_;
    mode_changed_ = true;
    // Values that came in under the old mode must not count as fresh input for the new one.
    new_soc_in_out_ = false;
    new_purchased_power_ = false;
    ChannelDoor::Get().SetFpgaCommand(next_mode_);
  }
  ControlRates(timer);
}

// Runs once per tick, because the check measures how long the input is out of range by counting
// calls against limit_ticks. With a limit of 50 ticks that is about 5 seconds.
void BatteryModeControl::CheckAnalogLimit() {
  const Settings& s = settings_;
  const int32_t raw = raw_analog_;
  // The adjusted value is only logged: the driven controls get the raw value.
  const AnalogLimitCheck::Result r =
      analog_check_.Check(raw, s.analog_lower_limit, s.analog_upper_limit);
  const AnalogLimitCheck::Counts& n = analog_check_.counts();
  if (r.adjusted != raw) {
    VELK_LOG_D(kTag, "angif value:" + std::to_string(raw) +
                         "-> adjustment value:" + std::to_string(r.adjusted));
  }
  // Logged only when the raw value moves, which keeps a steady input from writing ten lines a
  // second.
  if (raw != previous_raw_analog_) {
    VELK_LOG_V(kTag, Fmt("limit chk %d < 800 < [%d->%d] < 4000 < %d , cnt:%d:%d:%d %s",
                         s.analog_lower_limit, raw, r.adjusted, s.analog_upper_limit, n.under,
                         n.over, n.normal, r.tag));
  }
  previous_raw_analog_ = raw;
  ErrorManager* errors = ErrorManager::GetInstance();
  if (r.error_due) {
    // Another analog control may have reported it already.
    if (!errors->IsAnalogErrorOpen()) SetAnalogError(true, r.detail);
    VELK_LOG_D(
        kTag, Fmt("ana limit over srv snd  up:%d, low:%d, max:%d", n.over, n.under, n.limit_ticks));
  } else if (r.counting) {
    VELK_LOG_D(kTag, Fmt("ana value out of range  val:%d, up:%d, low%d, max:%d", raw, n.over,
                         n.under, n.limit_ticks));
  } else if (!r.out && r.recovery_due && errors->IsAnalogErrorOpen()) {
    SetAnalogError(false, "0");
    VELK_LOG_D(kTag, Fmt("ana limit recover srv snd  up:%d, low:%d, max:%d", n.over, n.under,
                         n.limit_ticks));
  }
}

void BatteryModeControl::SetAnalogError(bool error, const std::string& detail) {
  VELK_LOG_V(kTag, Fmt("SetAnalogError %s detail:%s", error ? "error" : "recover", detail.c_str()));
  // Reports the error or recovery and keeps the flag frequency reserve reads.
  ErrorManager::GetInstance()->SetAnalogError(error, detail);
}

// The later choice wins: the schedule gives way to the stop state, and both give way to the outage
// contact. Must be called with the control lock held, as it moves the current row.
void BatteryModeControl::DecideNextMode() {
  if (current_mode_ == kBatteryModeNone) {
    // Without a valid clock the table lookup would use a wrong month and minute, so the mode stays
    // where it is. The outage contact, too, is looked at only after this. Once another mode is
    // active the clock is not asked again.
    if (!PowerOnHistoryTask::IsClockValid()) return;
    VELK_LOG_V(kTag, "DecideNextMode ntp ok.");
  }
  if (stop_state_) {
    next_mode_ = kBatteryModeUncontrolled;
  } else {
    const int month = time_.tm_mon + 1;
    const int minute = time_.tm_hour * 60 + time_.tm_min;
    if (FindTimeSetting(month, minute, current_row_, current_row_month_)) {
      const TimeSettingRow& r = *current_row_;
      VELK_LOG_V(kTag, Fmt("DecideNextMode next set %d,%d,%d,%d,%f,%f,%d.", r.month, r.start, r.end,
                           r.mode, r.max, r.min, r.power));
    }
    // The row stays chosen until another one is found. Only with no row at all, as after
    // StopLogging, does the mode fall back to uncontrolled.
    next_mode_ = current_row_ != nullptr ? current_row_->mode : kBatteryModeUncontrolled;
  }
  if (settings_.power_outage_mode &&
      CtifWrapper::GetInstance()->GetCurrentContact(settings_.contact_detection_no)) {
    if (current_mode_ != kBatteryModeOut) VELK_LOG_V(kTag, "DecideNextMode next set outage mode.");
    next_mode_ = kBatteryModeOut;
  }
}

// Only modes that keep something running or collected need work here; for the others resetting the
// tick count is enough.
void BatteryModeControl::ProcessModeStop(int mode) {
  battery_tick_count_ = 0;
  VELK_LOG_V(kTag, Fmt("ProcessModeStop c_mode:%s, cnt:%d", ModeToString(mode).c_str(),
                       battery_tick_count_));
  if (mode == kBatteryModeSca) {
    SelfConsumptionControl::GetInstance()->StopLogging();
  } else if (mode == kBatteryModeFcr) {
    // The frequencies of the last period must not enter the average of the next one.
    FrequencyContainmentReserveControl::GetInstance()->ClearData();
  } else if (mode == kBatteryModeOfs) {
    OutputFluctuationSuppressionControl::GetInstance()->SetActiveControl(false, 0.0);
  }
}

void BatteryModeControl::ProcessModeStart(int previous, int next) {
  VELK_LOG_V(kTag, "ProcessModeStart next:" + ModeToString(next));
  ChannelDoor& door = ChannelDoor::Get();
  // The request goes out on the change from a normal mode to outage, and its counterpart on the
  // way back. A start straight from NON into outage sends neither, since NON is not a normal mode.
  if (next == kBatteryModeOut && IsNormalMode(previous)) {
    const bool taken = door.RequestPowerOutage();
    VELK_LOG_V(kTag, Fmt("ProcessModeStart power outage request:%s", Bool(taken)));
  } else if (previous == kBatteryModeOut && IsNormalMode(next)) {
    const bool taken = door.RequestPowerRestoration();
    VELK_LOG_V(kTag, Fmt("ProcessModeStart power restoration request:%s", Bool(taken)));
  }
  // The last rates sent are handed on, so the next control starts from what the devices are doing
  // and not from its own old value. Output control takes whole numbers, so 62.7 arrives there as
  // 62.
  const double lastPv = last_pv_rate_;
  SelfConsumptionControl::GetInstance()->SetOutputRate(static_cast<float>(lastPv));
  OutputControlManager::GetInstance()->SetLastOutputRate(static_cast<int>(lastPv));
  OutputFluctuationSuppressionControl* ofs = OutputFluctuationSuppressionControl::GetInstance();
  ofs->SetBatteryControlValue(last_battery_rate_);
  // Switched on last, after the battery value has been set, so that the control is complete when
  // it becomes active.
  if (next == kBatteryModeOfs) ofs->SetActiveControl(true, lastPv);
}

// ---- Values of the devices ----

ControlValueSink& BatteryModeControl::ValueSink() {
  return FunctionModeSink<BatteryModeControl, FunctionMode::kBmc,
                          &BatteryModeControl::SetReceivedValue>();
}

void BatteryModeControl::RecomputeAverageSoc(double* sum, int* count) {
  // Loads one snapshot of the map, so the set of batteries cannot change during the loop. The
  // caller must hold the control lock for socs_.
  const std::shared_ptr<const BatteryMap> batteries = std::atomic_load(&batteries_);
  *sum = 0.0;
  *count = 0;
  for (const auto& [key, soc] : socs_) {
    // Devices that report a SOC but are not registered do not count. With 40 and 60 from
    // registered batteries and 90 from another device the average is 50.
    if (batteries->count(key) == 0) continue;
    *sum += soc;
    ++*count;
  }
  // With no registered battery reporting, the average is 0, not the last known value.
  average_soc_ = *count > 0 ? *sum / *count : 0.0;
}

// Called for each value a device delivers. It passes the value to the control of the active mode,
// then keeps those that are used here. The hand-over happens before the control lock is taken, so
// the other control does its work without blocking the tick.
void BatteryModeControl::SetReceivedValue(const ControlValue& value) {
  VELK_LOG_V(kTag, "SetReceivedValue [" + value.device_key + "][" + value.branch + "][" +
                       value.measurement_id + "]");
  // What the value is to this control: the two SOC limits go by their names, the rest by id.
  const std::string& id = value.measurement_id;
  std::string key;
  // The name is tried before the id, so a limit with one of these two names is recognised whatever
  // its measurement id is.
  if (StringUtil::IsText(value.name, "Upper limit SOC level 1")) {
    key = "socMaxRate";
  } else if (StringUtil::IsText(value.name, "Lower limit SOC level 1")) {
    key = "socMinRate";
  } else if (StringUtil::IsText(id, "601202") || StringUtil::IsText(id, "socMaxRate") ||
             StringUtil::IsText(id, "socMinRate") || StringUtil::IsText(id, "721035") ||
             StringUtil::IsText(id, "401006")) {
    key = id;
  }
  // One reading of the mode serves both the early return and the switch, so a change in between
  // cannot make them disagree.
  const int mode = current_mode_.load();
  const bool handedOn =
      mode == kBatteryModeSca || mode == kBatteryModeFcr || mode == kBatteryModeOfs;
  // A value neither handed on nor kept is done with; the valid time, which converts the time
  // into local time, is asked only for the others.
  if (!handedOn && key.empty()) return;
  // The reply's own time, not a copy of it (a TimeStamp copy allocates).
  VaildTimeManager* validTime = VaildTimeManager::GetInstance();
  if (!(value.time ? validTime->IsErrorValidTime(*value.time)
                   : validTime->IsErrorValidTime(TimeStamp()))) {
    return;
  }
  switch (mode) {
    case kBatteryModeSca:
      SelfConsumptionControl::GetInstance()->Control(value);
      break;
    case kBatteryModeFcr:
      FrequencyContainmentReserveControl::GetInstance()->SetReceivedValue(value);
      break;
    case kBatteryModeOfs:
      OutputFluctuationSuppressionControl::GetInstance()->SetDeviceData(value);
      break;
    default:
      break;
  }
  if (key.empty()) return;
  const bool purchased = key == "601202";
  const double v = UnitUtility::ScaleDown(value.scale, value.value);
  // A non-finite value is dropped here, as once stored it would stay in the averages until the
  // device sent again.
  if (!std::isfinite(v)) return;
  // Asked before the lock: output control has a lock of its own.
  const bool fromMeter =
      purchased && value.device_id == OutputControlManager::GetInstance()->GetElectricityMeterId();
  std::lock_guard<std::mutex> lock(control_mutex_);
  const std::string& device = value.device_key;
  if (key == "socMaxRate") {
    // Each device has one entry that its next value replaces. Unlike the SOC, the two limit
    // averages take in every device that has reported, registered or not.
    soc_max_rates_[device] = Round1(v);
    soc_max_average_ = Mean(soc_max_rates_);
    VELK_LOG_V(kTag, Fmt("Rcv set soc_max_rate[%s]:%f", device.c_str(), soc_max_rates_[device]));
  } else if (key == "socMinRate") {
    soc_min_rates_[device] = Round1(v);
    soc_min_average_ = Mean(soc_min_rates_);
    VELK_LOG_V(kTag, Fmt("Rcv set soc_min_rate[%s]:%f", device.c_str(), soc_min_rates_[device]));
  } else if (key == "721035") {
    const double soc = Round1(v);
    socs_[device] = soc;
    double sum = 0.0;
    int count = 0;
    RecomputeAverageSoc(&sum, &count);
    VELK_LOG_V(kTag, Fmt("Rcv set soc[%s]:%f, rate:%f (%f / %d)", device.c_str(), soc, average_soc_,
                         sum, count));
    // Set only during outage, so the outage control can wait for a SOC measured since the mode
    // began; a mode change clears it.
    if (current_mode_ == kBatteryModeOut) new_soc_in_out_ = true;
  } else if (key == "401006") {
    irradiation_ = Round1(v);
    // With an irradiation of 800, a ratio of 80 and a capacity of 500 this gives 800 / 1000 * 80 /
    // 100 * 500 = 320.
    pv_generation_ = irradiation_ / 1000.0 * settings_.inhibition_ratio / 100.0 * pcs_capacity_;
    VELK_LOG_V(kTag, Fmt("Rcv set flux_of_solar:%f, pv_gen:%f", irradiation_, pv_generation_));
  } else if (fromMeter) {
    purchased_power_ = v;
    const int mode = current_mode_;
    // In these three modes a new meter value is marked as fresh; in the others it is stored
    // without the mark.
    if (mode == kBatteryModeChg || mode == kBatteryModeDis || mode == kBatteryModeGch) {
      new_purchased_power_ = true;
    }
    VELK_LOG_V(kTag, Fmt("Rcv set power_purchased:%f devid:%d", v, value.device_id));
  }
}

// Tells output fluctuation suppression that a meter has answered or what state a battery is in.
// The mode is tested under the control lock, so the tick cannot leave that mode between the test
// and the call.
void BatteryModeControl::SetDeviceData(const std::string& deviceType, const std::string& physicalId,
                                       const std::vector<std::string>& statusCodes) {
  VELK_LOG_V(kTag, "SetDeviceData type:" + deviceType + ", p_id:" + physicalId);
  std::lock_guard<std::mutex> lock(control_mutex_);
  if (current_mode_ != kBatteryModeOfs) return;
  OutputFluctuationSuppressionControl* ofs = OutputFluctuationSuppressionControl::GetInstance();
  if (deviceType == "Irr-Meter") {
    ofs->OnIrrMeterReceived();
  } else if (deviceType == "CO-Meter") {
    ofs->OnCoMeterReceived();
  } else if (deviceType == "Battery") {
    for (const std::string& code : statusCodes) ofs->SetBatteryStatus(physicalId, code);
  }
}

// ---- What the channel control modes ask ----

int BatteryModeControl::GetSendRetryCount(bool batteries) {
  // The retry count of battery sends belongs to frequency reserve; the one for the other sends is
  // an atomic kept here and needs no lock.
  if (batteries) return FrequencyContainmentReserveControl::GetInstance()->GetSendRetryCount();
  return send_retry_count_.load();
}

void BatteryModeControl::SetSendRetryCount(bool batteries, int count) {
  // The same split as in GetSendRetryCount, so a count is read back from where it was written.
  if (batteries) {
    FrequencyContainmentReserveControl::GetInstance()->SetSendRetryCount(count);
  } else {
    send_retry_count_ = count;
  }
}

void BatteryModeControl::NotifySendStart(const std::string& ofsType) {
  VELK_LOG_V(kTag, "NotifySendStart");
  // Counted only in mode OFS and for this meter type. SetDeviceData reports the reply to the same
  // control.
  if (GetCurrentMode() == kBatteryModeOfs && ofsType == "CO-Meter") {
    OutputFluctuationSuppressionControl::GetInstance()->CountCoMeterRequest();
  }
}

void BatteryModeControl::NotifySendComplete(const std::string& ofsType) {
  VELK_LOG_V(kTag, "NotifySendComplete type:" + ofsType);
  // Comes after the send is finished, and the control itself decides whether a database entry is
  // due.
  if (GetCurrentMode() == kBatteryModeOfs && ofsType == "CO-Meter") {
    OutputFluctuationSuppressionControl::GetInstance()->UpdateCombinedPowerDbIfDue();
  }
}

void BatteryModeControl::SetBatteryDevice(const std::string& deviceKey, int32_t low, int32_t high,
                                          int32_t scale) {
  VELK_LOG_V(kTag, "SetBatteryDevice");
  std::lock_guard<std::mutex> lock(control_mutex_);
  // Copies the map, changes the copy and publishes it, so readers keep a snapshot that does not
  // change under them. The control lock puts writers in order; without it two registrations at
  // once could each copy the old map and one would be lost.
  auto batteries = std::make_shared<BatteryMap>(*std::atomic_load(&batteries_));
  (*batteries)[deviceKey] = std::make_shared<BatteryInfo>(deviceKey, low, high, scale);
  std::atomic_store(&batteries_, std::shared_ptr<const BatteryMap>(std::move(batteries)));
  VELK_LOG_V(kTag, Fmt("register battery [%s] min=%d max=%d", deviceKey.c_str(),
                       static_cast<int>(low), static_cast<int>(high)));
}

// NON counts as uncontrolled as well, so callers get true before the first mode has been chosen.
bool BatteryModeControl::IsBatteryModeUncontrolled() const {
  const int mode = GetCurrentMode();
  const bool uncontrolled = mode == kBatteryModeUncontrolled || mode == kBatteryModeNone;
  VELK_LOG_V(kTag, Fmt("IsBatteryModeUncontrolled uncontrolled?:%s, mode:%s", Bool(uncontrolled),
                       ModeToString(mode).c_str()));
  return uncontrolled;
}

// ---- What the sends report back ----

void BatteryModeControl::UpdatePvPcsControlRate(double rate) {
  if (!std::isfinite(rate)) return;
  last_pv_rate_ = rate;
  VELK_LOG_V(kTag, Fmt("UpdatePvPcsControlRate update pcs rate:%f", rate));
}

void BatteryModeControl::UpdatePvPcsControlRateAverage(const std::map<std::string, double>& rates) {
  // An empty map means that nothing was sent; its mean of 0 would wrongly overwrite the last rate.
  if (rates.empty()) return;
  UpdatePvPcsControlRate(Mean(rates));
}

// Turns the commands just sent into percent of each battery's limit and keeps their mean for the
// next mode change.
void BatteryModeControl::UpdateBatteryControlRate(const std::map<std::string, double>& rates) {
  if (rates.empty()) return;
  const std::shared_ptr<const BatteryMap> batteries = std::atomic_load(&batteries_);
  double sum = 0.0;
  for (const auto& [key, command] : rates) {
    const auto found = batteries->find(key);
    // A battery not in the map has no limits to relate the command to, so it is skipped.
    if (found == batteries->end() || !found->second || !std::isfinite(command)) continue;
    BatteryInfo& battery = *found->second;
    const int32_t divisor = command >= 0 ? battery.max : battery.min;
    // The limits are whole numbers and may be 0, which would give an infinite rate.
    if (divisor == 0) continue;
    // A command of 50 with max 200 gives 25. A command of -30 with min -100 gives -30 * -100 /
    // -100 = -30: the factor is negative so that the sign survives the division by a negative
    // limit.
    const double rate =
        command >= 0 ? command * 100.0 / battery.max : command * -100.0 / battery.min;
    battery.rate = rate;
    sum += rate;
  }
  // Divides by the number of commands, skipped ones included: a rate of 25 beside one skipped
  // battery gives 12.5.
  last_battery_rate_ = sum / static_cast<double>(rates.size());
  VELK_LOG_V(kTag, Fmt("UpdateBatteryControlRate update bat rate:%f", last_battery_rate_.load()));
}

// ---- Read-outs ----

std::shared_ptr<const BatteryModeControl::BatteryMap> BatteryModeControl::GetBatteries() const {
  // The caller gets a snapshot: a later registration publishes a new map and leaves this one as it
  // is. The battery entries themselves are shared, so their rate can still change.
  return std::atomic_load(&batteries_);
}

// Locked because the value is a plain double that a receiving thread may be writing; do not call
// it with the control lock held.
double BatteryModeControl::GetAverageSoc() {
  std::lock_guard<std::mutex> lock(control_mutex_);
  return average_soc_;
}

double BatteryModeControl::GetPvGeneration() {
  std::lock_guard<std::mutex> lock(control_mutex_);
  return pv_generation_;
}

double BatteryModeControl::GetPurchasedPower() {
  std::lock_guard<std::mutex> lock(control_mutex_);
  return purchased_power_;
}

// Puts the running state back to that before a start. The settings and the time setting rows are
// not touched, so a test that needs others has to call Initialize again.
void BatteryModeControl::ResetForTest() {
  // Before any lock, since a tick in hand needs both of them to finish.
  StopTimer();
  {
    // The root may have changed.
    std::lock_guard<std::mutex> lock(timer_mutex_);
    stop_state_path_.clear();
  }
  std::lock_guard<std::mutex> lock(control_mutex_);
  current_mode_ = kBatteryModeNone;
  next_mode_ = kBatteryModeNone;
  mode_changed_ = false;
  raw_analog_ = 0;
  previous_raw_analog_ = 0;
  analog_check_.Reset(settings_.limit_ticks);
  battery_tick_count_ = 0;
  overtime_count_ = 0;
  soc_max_rates_.clear();
  soc_min_rates_.clear();
  socs_.clear();
  soc_max_average_ = soc_min_average_ = average_soc_ = 0.0;
  irradiation_ = pv_generation_ = purchased_power_ = 0.0;
  new_soc_in_out_ = new_purchased_power_ = false;
  std::atomic_store(&batteries_, std::shared_ptr<const BatteryMap>(std::make_shared<BatteryMap>()));
  instructions_.clear();
  // Forgetting the stamp together with the rows makes the next check read the file again even if
  // it has not changed.
  instructions_file_stamp_ = FileUtil::ChangeStamp();
  instructions_file_state_ = -1;
  stop_state_ = false;
  send_retry_count_ = kPvSendRetryCount;
  last_pv_rate_ = 0.0;
  last_battery_rate_ = 0.0;
}

}  // namespace velk
