// Feeds arbitrary bytes to the parsers of the battery mode schedule files (the time setting and
// the charge and discharge instructions), builds the minute table and looks up every month at a
// few minutes. Every row must lie in its ranges, the instruction list must stay within its cap
// and every table entry must name a row or none.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "batterycontrol/BatteryModeControl.h"

namespace {

using velk::BatteryModeControl;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> discarded;
  const auto rows = BatteryModeControl::ParseTimeSettingText(text, &discarded);
  for (const auto& row : rows) {
    Check(row.month >= 1 && row.month <= 12);
    Check(row.start >= 0 && row.start <= row.end && row.end <= 1439);
    Check(row.mode >= -1 && row.mode <= 8);
    Check(row.power >= -10000 && row.power <= 10000);
    Check(row.max >= 0 && row.max <= 100 && row.min >= 0 && row.min <= 100);
  }
  const auto table = BatteryModeControl::BuildMinuteTable(rows);
  Check(table.size() == 12u * 1440u);
  for (int32_t index : table) Check(index >= -1 && index < static_cast<int32_t>(rows.size()));

  const auto instructions = BatteryModeControl::ParseInstructionText(text);
  Check(instructions.size() <= BatteryModeControl::kMaxInstructions);
  for (const auto& row : instructions) {
    Check(std::isfinite(row.power) && row.power >= -10000 && row.power <= 10000);
    Check(row.month >= 1 && row.month <= 12);
    Check(row.start >= 0 && row.start <= 1439 && row.end >= 0 && row.end <= 1439);
  }
  for (int month = 1; month <= 12; ++month) {
    for (int minute : {0, 719, 1439}) {
      double power = 0.0;
      const bool found = BatteryModeControl::FindInstruction(instructions, month, minute, &power);
      Check(std::isfinite(power) && (found || power == 0.0));
    }
  }
  return 0;
}
