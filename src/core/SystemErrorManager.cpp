/*
 * Each Detect method hands a fixed kind to Report, which passes on only the first report of a
 * kind: it logs it, then raises it or keeps it in pending_. Installing a function drains that
 * queue through RaisePending. One mutex guards the set, the queue and both functions.
 */
#include "core/SystemErrorManager.h"

#include "core/LoggerLog.h"

namespace velk {

VELK_SINGLETON_DEFINE(SystemErrorManager)

namespace {
const char kTag[] = "SystemErrMgr";
}

void SystemErrorManager::DetectFileOperationError() {
  Report("FileOperationError", "Detect file ope err.");
}
void SystemErrorManager::DetectFileOperationError(const std::string& detail) {
  Report("FileOperationError", "Detect file ope err. " + detail, detail);
}
void SystemErrorManager::DetectTimeConvError() { Report("TimeConvError", "Detect Time Conv err."); }
void SystemErrorManager::DetectDBXmlError() { Report("DBXmlError", "Detect DB Xml err."); }
void SystemErrorManager::DetectSDCardError() { Report("SDCardError", "Detect SDCard err."); }
void SystemErrorManager::DetectAbnormalRestart() {
  Report("AbnormalRestart", "Detect abnormal rstart.");
}
void SystemErrorManager::DetectDBError() { Report("DBError", "Detect DB err."); }

bool SystemErrorManager::Report(const std::string& kind, const std::string& logText,
                                const std::string& detail) {
  RaiseFunction raise;
  RaiseWithDetailFunction raiseWithDetail;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Test and insert are one step under the lock, so of two threads reporting a kind together
    // only one goes on. The detail plays no part: a second file error with another detail is
    // dropped.
    if (!reported_.insert(kind).second) return false;
    raise = raise_;
    raiseWithDetail = raise_with_detail_;
    // Queued under the same lock that read the functions, so a setter running alongside either
    // finds this entry or has its function copied above.
    if (!raise && !raiseWithDetail) pending_.emplace_back(kind, detail);
  }
  // The lock is released by now; mutex_ is not recursive, so a raise function that reports or
  // queries here would otherwise block itself.
  LoggerLog::W(kTag, logText);
  if (raiseWithDetail) {
    // Captured by value, since the call may run after this method has returned.
    DeferUntilConstructed([raiseWithDetail, kind, detail] { raiseWithDetail(kind, detail); });
  } else if (raise) {
    // The raise reaches other singletons; while one of them is being constructed on this
    // thread it waits until that construction has finished.
    DeferUntilConstructed([raise, kind] { raise(kind); });
  }
  return true;
}

bool SystemErrorManager::IsReported(const std::string& kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reported_.count(kind) > 0;
}

std::set<std::string> SystemErrorManager::ReportedKinds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reported_;
}

void SystemErrorManager::SetRaiseFunction(RaiseFunction raise) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    raise_ = std::move(raise);
    raise_with_detail_ = nullptr;
  }
  RaisePending();
}

void SystemErrorManager::SetRaiseWithDetailFunction(RaiseWithDetailFunction raise) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    raise_with_detail_ = std::move(raise);
    raise_ = nullptr;
  }
  RaisePending();
}

void SystemErrorManager::RaisePending() {
  std::vector<std::pair<std::string, std::string>> pending;
  RaiseFunction raise;
  RaiseWithDetailFunction raiseWithDetail;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    raise = raise_;
    raiseWithDetail = raise_with_detail_;
    // Returns before the swap, so installing an empty function keeps the queue.
    if (!raise && !raiseWithDetail) return;
    // Swapping empties the queue under the lock, so no entry is raised by two callers.
    pending.swap(pending_);
  }
  for (const auto& [kind, detail] : pending) {
    if (raiseWithDetail) {
      DeferUntilConstructed(
          [raiseWithDetail, kind = kind, detail = detail] { raiseWithDetail(kind, detail); });
    } else {
      DeferUntilConstructed([raise, kind = kind] { raise(kind); });
    }
  }
}

// The installed functions stay; kept reports are dropped without being raised.
void SystemErrorManager::ResetForTest() {
  std::lock_guard<std::mutex> lock(mutex_);
  reported_.clear();
  pending_.clear();
}

}  // namespace velk
