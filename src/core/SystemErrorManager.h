#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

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
  // The daemon's top installs it at start; reports made before (while the settings and log
  // files are read) are kept, one per kind, and raised when it is installed.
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
  // Raises the kept reports through the installed function.
  void RaisePending();

  mutable std::mutex mutex_;
  std::set<std::string> reported_;
  // First reports made while no raise function was installed: kind and detail.
  std::vector<std::pair<std::string, std::string>> pending_;
  RaiseFunction raise_;
  RaiseWithDetailFunction raise_with_detail_;
};

}  // namespace velk
