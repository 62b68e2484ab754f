#pragma once

#include <memory>
#include <string>

#include "commands/ReceiveRequestCommand.h"

namespace velk {

// "SetDateForLogger": sets the system clock from a UTC date and time of fourteen digits through
// the board's date script, which takes the local time.
class SetDateRequestCommand : public ReceiveRequestCommand {
 public:
  static constexpr const char* kLogTag = "SetDatRqCmd";

  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;

  // The first run of fourteen digits of `text` rewritten as "YYYY-MM-DD hh:mm:ss" into `out`;
  // false when there is none or its fields are no date and time of day that the time functions
  // read and write unchanged.
  static bool ToDateTimeText(const std::string& text, std::string* out);
};

// "CalendarUpdateCommand": the server's calendar of daily thresholds has changed, so
// self-consumption control fetches it again. The threshold and unit of the request are checked,
// never applied: the thresholds in force come from the fetched calendar.
class CalendarUpdateCommand : public ReceiveRequestCommand {
 public:
  static constexpr const char* kLogTag = "CalUpdCmd";

  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;
};

}  // namespace velk
