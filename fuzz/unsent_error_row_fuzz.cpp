// Feeds arbitrary stored status-log rows (time, level, physical id, detail and code, split at
// newlines) to the sorting of the unsent error resend: a row is either skipped, or its time
// reads back as the stored text and a contact row names a contact 0 to 9.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/TimeStamp.h"
#include "messages/ErrorRecordElement.h"
#include "server/ErrorDataResendingManager.h"
#include "storage/InputContactResult.h"
#include "storage/StatusLogData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string fields[5];
  size_t field = 0;
  for (char c : text) {
    if (c == '\n' && field < 4) {
      ++field;
    } else {
      fields[field] += c;
    }
  }
  velk::StatusLogData row;
  row.time_ = fields[0];
  row.error_level_ = fields[1];
  row.physical_id_ = fields[2];
  row.error_detail_ = fields[3];
  row.error_code_ = fields[4];
  std::shared_ptr<velk::TimeStamp> time;
  std::shared_ptr<velk::InputContactResult> contact;
  using Kind = velk::ErrorDataResendingManager::RowKind;
  const Kind kind = velk::ErrorDataResendingManager::ClassifyRow(row, &time, &contact);
  if (kind == Kind::kSkipped) return 0;
  if (!time || time->ToString() != row.time_) __builtin_trap();
  if (kind == Kind::kContact) {
    if (row.error_level_ != "3" || !contact) __builtin_trap();
    if (contact->GetNo() < 0 || contact->GetNo() > 9) __builtin_trap();
    if (contact->GetTime().ToString() != row.time_) __builtin_trap();
  } else {
    if (row.error_level_ == "3") __builtin_trap();
    // The list's record is built from the row as it is stored.
    (void)row.CreateErrorRecordElement(0);
  }
  return 0;
}
