#pragma once

#include <string>

namespace velk {

// LoggerAnalog.log: the traces of the analog self-consumption control, at the levels of the main
// log but in a file of its own.
class LoggerAnalogLog {
 public:
  static void Init();
  static void Close();
  static void Flush();
  // Threshold of the file from now on, without a range check.
  static void SetLogLevel(int level);
  // The path of LoggerAnalog.log, "" before Init.
  static std::string GetLogFilePath();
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
