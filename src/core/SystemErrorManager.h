#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "core/Singleton.h"

namespace velk {

// Reports errors of the logger itself (file operations, time conversion, databases and XML,
// the SD card, abnormal restarts) to the error manager, each kind at most once per run.
class SystemErrorManager {
  VELK_SINGLETON_DECLARE(SystemErrorManager)

 public:
  virtual ~SystemErrorManager() = default;

  void DetectFileOperationError();
  // The same, with what failed (file and reason) in the log line and the raised error's detail.
  void DetectFileOperationError(const std::string& detail);
  void DetectTimeConvError();
  void DetectDBXmlError();
  void DetectSDCardError();
  void DetectAbnormalRestart();
  void DetectDBError();

  // Reports a kind with its log text; false when it had already been reported this run.
  bool Report(const std::string& kind, const std::string& logText,
              const std::string& detail = std::string());
  bool IsReported(const std::string& kind) const;
  std::set<std::string> ReportedKinds() const;

  // Where a first report is raised as an error of the logger (kind name as the error code).
  // The error manager installs it; without one the report is only logged.
  using RaiseFunction = std::function<void(const std::string& kind)>;
  void SetRaiseFunction(RaiseFunction raise);
  // The same taking the report's detail as well. Each setter replaces what either installed.
  using RaiseWithDetailFunction =
      std::function<void(const std::string& kind, const std::string& detail)>;
  void SetRaiseWithDetailFunction(RaiseWithDetailFunction raise);

  // Forgets the reported kinds (tests only).
  void ResetForTest();

 private:
  SystemErrorManager() = default;

  mutable std::mutex mutex_;
  std::set<std::string> reported_;
  RaiseFunction raise_;
  RaiseWithDetailFunction raise_with_detail_;
};

}  // namespace velk
