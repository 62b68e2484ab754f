/*
 * Compares stored contact rows with the board's contact bits and corrects the rows that differ.
 * The rows are refreshed and read first, then the board is read once, and both sides are reduced
 * to "0" or "1" and matched by contact number.
 */
#include "polling/ContactInputReconciler.h"

#include <cstdint>
#include <ctime>
#include <string>

#include "board/CtifWrapper.h"
#include "core/LoggerLog.h"
#include "core/StringUtil.h"
#include "core/TimeStamp.h"
#include "storage/ContactInputStatusDatabase.h"

namespace velk {

namespace {
// Logged under the daemon top's tag, as the start of measurement always logged it.
const char kTag[] = "LMgr";
constexpr int kContactCount = 4;
}  // namespace

void ContactInputReconciler::Reconcile() {
  ContactInputStatusDatabase* database = ContactInputStatusDatabase::GetInstance();
  database->UpdateStatusData();
  const auto rows = database->GetStatusData();
  if (!CtifWrapper::CheckLibrary()) return;
  std::string state[kContactCount] = {"0", "0", "0", "0"};
  uint32_t bits = 0;
  if (CtifWrapper::GetInstance()->GetCurrentContactBits(&bits) != 0) {
    LoggerLog::E(kTag, "ctif library error");
    // Going on with the initial "0" states would record off events for contacts that were never
    // read.
    return;
  }
  VELK_LOG_V(kTag, "ctif library value:" + std::to_string(bits));
  for (int i = 0; i < kContactCount; ++i) {
    // Bit 0 is contact 1: a value of 5 sets contacts 1 and 3.
    if (bits & (1u << i)) state[i] = "1";
  }
  const auto now = TimeStamp::Now();
  for (const auto& row : rows) {
    if (!row) continue;
    int32_t error = 0;
    const int number = StringUtil::ToInt(row->no_, &error);
    // The number indexes state below, so anything unparsable or outside 1 to 4 is skipped.
    if (error != 0 || number < 1 || number > kContactCount) continue;
    const std::time_t on = ContactInputStatusDatabase::ParseStoredTime(row->on_time_);
    const std::time_t off = ContactInputStatusDatabase::ParseStoredTime(row->off_time_);
    // The later event decides, and equal times count as off: on 200 and off 100 give "1".
    const std::string stored = off < on ? "1" : "0";
    const std::string& current = state[number - 1];
    VELK_LOG_V(kTag, "CI" + std::to_string(number) + " on:" + std::to_string(on) +
                         " > off:" + std::to_string(off) + " state:" + stored + " ctif:" + current);
    if (stored != current) database->UpdateInfo(number, *now, current == "1");
  }
}

}  // namespace velk
