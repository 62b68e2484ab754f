/*
 * Carries out two requests: one checks a UTC time, converts it to local time and runs a script
 * with it, the other checks a threshold pair and asks for the calendar again. Both read parameter
 * "1" and act only after every check has passed, so a refused request changes nothing. The date
 * request answers failures with a code and a text, the calendar request with a bare failure whose
 * reason appears only in the verbose log.
 */
#include "commands/DateAndCalendarCommands.h"

#include <Poco/DateTime.h>

#include <cctype>
#include <vector>

#include "batterycontrol/SelfConsumptionControl.h"
#include "commands/SystemCommands.h"
#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "core/ProcessRunner.h"
#include "core/RootPath.h"
#include "core/StringConst.h"
#include "core/StringUtil.h"
#include "core/TimeStamp.h"
#include "messages/CommandDocumentBuilder.h"
#include "settings/FunctionMode.h"

namespace velk {

namespace {

constexpr size_t kDigits = 14;

// The number of the `count` digits at `at`.
int Field(const std::string& digits, size_t at, size_t count) {
  // Callers pass only digits, at most four at a time, so stoi can neither throw nor overflow.
  return std::stoi(digits.substr(at, count));
}

// Passes null for both arguments after the id, so the reply gives no reason.
std::shared_ptr<SendReplyCommand> BareFailure(const std::string& id) {
  return std::make_shared<SendReplyCommand>(
      CreateCommandResponseDocument(false, id, nullptr, nullptr));
}

}  // namespace

// Separators break a run, so "2024-01-31 12:30:00" is refused, while "x20240131123000" gives
// "2024-01-31 12:30:00". `out` is written only on success.
bool SetDateRequestCommand::ToDateTimeText(const std::string& text, std::string* out) {
  size_t run = 0;
  size_t start = std::string::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    // The cast matters for bytes above 127: isdigit is undefined for a negative char.
    run = std::isdigit(static_cast<unsigned char>(text[i])) != 0 ? run + 1 : 0;
    if (run == kDigits) {
      // The scan stops at the fourteenth digit, so further digits of a longer run are ignored. In
      // the example with the leading "x" that digit is at index 14, which gives a start of 1.
      start = i + 1 - kDigits;
      break;
    }
  }
  if (start == std::string::npos) return false;
  const std::string digits = text.substr(start, kDigits);
  const int year = Field(digits, 0, 4);
  // The time parser takes no year 0, and takes a month 13 or an hour 25 for the epoch.
  if (year == 0 ||
      !Poco::DateTime::isValid(year, Field(digits, 4, 2), Field(digits, 6, 2), Field(digits, 8, 2),
                               Field(digits, 10, 2), Field(digits, 12, 2))) {
    return false;
  }
  const std::string dateTime = digits.substr(0, 4) + "-" + digits.substr(4, 2) + "-" +
                               digits.substr(6, 2) + " " + digits.substr(8, 2) + ":" +
                               digits.substr(10, 2) + ":" + digits.substr(12, 2);
  // Early years (before the Gregorian calendar) do not format back to themselves; such a time
  // would reach the script garbled.
  if (TimeStamp::CreateFromDateTimeString(dateTime)->Format(TimeStamp::kDateTimePattern) !=
      dateTime) {
    return false;
  }
  *out = dateTime;
  return true;
}

std::shared_ptr<SendReplyCommand> SetDateRequestCommand::Execute() {
  const std::string value = GetParameter("1");
  if (value.empty()) {
    static const char kEmpty[] = "Fromat error. date string is empty.";
    LoggerLog::W(kLogTag, kEmpty);
    return CreateErrorReply(kReplyCode400, kEmpty);
  }
  std::string utc;
  if (!ToDateTimeText(value, &utc)) {
    return CreateErrorReply(kReplyCode400, "Fromat error. date string [" + value + "]");
  }
  // The shift to local time can change the date too: at UTC+9, 2024-01-31 20:00:00 becomes
  // 2024-02-01 05:00:00.
  const std::string local =
      TimeStamp::CreateFromDateTimeString(utc)->FormatLocal(TimeStamp::kDateTimePattern);
  // Only the re-formatted text reaches the script, as one argument of its own.
  const ProcessResult result =
      ProcessRunner::Execute({SystemCommandPrograms::kBashPath,
                              RootPath::Apply(SystemCommandPrograms::kSetDatePath), local});
  const std::string status = std::to_string(result.status);
  // The quotes exist only in this log text; the script receives the time without them.
  VELK_LOG_D(kLogTag, "[" + status + "][" + SystemCommandPrograms::kBashPath + " " +
                          SystemCommandPrograms::kSetDatePath + " '" + local + "']");
  if (result.status != 0) {
    return CreateErrorReply(kReplyCode500, "Date change processing failure [" + status + "]");
  }
  return CreateSuccessReply();
}

std::shared_ptr<SendReplyCommand> CalendarUpdateCommand::Execute() {
  // The mode is tested as a bit mask, so other mode bits may be set alongside.
  if ((DaemonServices::Get().GetFuncMode() & FunctionMode::kSc) == 0) {
    VELK_LOG_V(kLogTag, "Not SelfConsumption");
    return BareFailure(id_);
  }
  const std::vector<std::string> fields = StringUtil::SplitEvery(GetParameter("1"), ',');
  // Exactly two fields are required, which also makes the accesses to fields[0] and fields[1]
  // below valid.
  if (fields.size() != 2) {
    VELK_LOG_V(kLogTag, "Request Data Error");
    return BareFailure(id_);
  }
  if (!SelfConsumptionControl::SetControlThreshold(fields[0], fields[1])) {
    VELK_LOG_V(kLogTag, "Request Data Error out of range threshold:[" + fields[0] + "] unit:[" +
                            fields[1] + "]");
    return BareFailure(id_);
  }
  // Comes last so that a malformed or out of range pair never causes a fetch.
  SelfConsumptionControl::GetInstance()->SendCalendarRequest();
  return CreateSuccessReply();
}

}  // namespace velk
