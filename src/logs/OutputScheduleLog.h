#pragma once

#include <string>

namespace velk {

// OutputSchedule_velkd.log: the output-control schedule decisions, in a directory of their own.
class OutputScheduleLog {
 public:
  static void Init();
  static void Close();
  static void Flush();
  // Threshold of the file from now on, without a range check.
  static void SetLogLevel(int level);

  static void V(const std::string& tag, const std::string& message) { Log(0, tag, message); }
  static void D(const std::string& tag, const std::string& message) { Log(1, tag, message); }
  static void I(const std::string& tag, const std::string& message) { Log(2, tag, message); }
  static void W(const std::string& tag, const std::string& message) { Log(3, tag, message); }
  static void E(const std::string& tag, const std::string& message) { Log(4, tag, message); }
  static void F(const std::string& tag, const std::string& message) { Log(5, tag, message); }

 private:
  static void Log(int level, const std::string& tag, const std::string& message);
};

}  // namespace velk
