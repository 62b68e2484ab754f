#include "polling/DiDoController.h"

#include <cstdio>
#include <exception>

#include "board/CtifWrapper.h"
#include "core/HexUtil.h"
#include "core/LoggerLog.h"
#include "core/TimeStamp.h"
#include "polling/InputContactController.h"
#include "polling/InputContactResult.h"
#include "server/ErrorManager.h"
#include "storage/ORHistoryDatabase.h"

namespace velk {

namespace {

const char kTag[] = "DiDoCtl";
constexpr long kCheckDelayMs = 100;
constexpr long kDataDelayMs = 150;
constexpr long kPeriodMs = 100;

std::string Hex(uint32_t value) { return HexUtil::Code(value, 8, false); }

}  // namespace

std::atomic<int> DiDoController::notified_value_{0};

void DiDoController::OnCtifNotify(int value) { notified_value_ = value; }

DiDoController::DiDoController() {
  notified_value_ = 0;
  CtifWrapper::GetInstance()->SetCallback(&DiDoController::OnCtifNotify);
  library_state_ = CtifWrapper::GetInstance()->Start(kCtifStartMask);
  if (library_state_ != 0) {
    LoggerLog::F(kTag, "DiDoController ctif_start fail[" + std::to_string(library_state_) + "]");
    return;
  }
  contact_controller_ = std::make_unique<InputContactController>();
  ORHistoryDatabase::GetInstance();
}

DiDoController::~DiDoController() { Stop(); }

void DiDoController::StartTimers() {
  std::lock_guard<std::mutex> lock(timer_mutex_);
  if (!check_timer_) {
    check_timer_ = std::make_unique<Poco::Timer>(kCheckDelayMs, kPeriodMs);
    check_timer_->start(Poco::TimerCallback<DiDoController>(*this, &DiDoController::OnCheckTimer));
  }
  if (!data_timer_) {
    data_timer_ = std::make_unique<Poco::Timer>(kDataDelayMs, kPeriodMs);
    data_timer_->start(Poco::TimerCallback<DiDoController>(*this, &DiDoController::OnDataTimer));
  }
}

void DiDoController::StopLibrary() {
  if (library_stopped_.exchange(true)) return;
  CtifWrapper::GetInstance()->RemoveCallback();
  CtifWrapper::GetInstance()->Stop();
}

void DiDoController::Stop() {
  StopLibrary();
  std::unique_ptr<Poco::Timer> check;
  std::unique_ptr<Poco::Timer> data;
  {
    std::lock_guard<std::mutex> lock(timer_mutex_);
    check = std::move(check_timer_);
    data = std::move(data_timer_);
  }
  if (check) check->stop();
  if (data) data->stop();
}

void DiDoController::UdInCt() {
  if (library_state_ != 0) {
    LoggerLog::F(kTag, "UdInCt ctif_st not start.");
    return;
  }
  if (contact_controller_) contact_controller_->LoadContactSettings();
}

void DiDoController::ReportContactChanges(
    const std::vector<std::shared_ptr<InputContactResult>>& results) {
  if (results.empty()) return;
  ErrorManager::GetInstance()->InputContactChange(results, true);
}

bool DiDoController::ChkCurrentDISt() {
  if (!contact_controller_) {
    LoggerLog::F(kTag, "ChkCurrentDISt ci_controller null");
    return false;
  }
  if (notified_value_.exchange(0) == 0) return true;
  const int count = CtifWrapper::GetInstance()->ContactSize();
  std::vector<uint32_t> words;
  for (int i = 0; i < count; ++i) {
    const uint32_t word = static_cast<uint32_t>(CtifWrapper::GetInstance()->GetContact());
    LoggerLog::I(kTag, "IN CHG [" + Hex(word) + "] [" + std::to_string(count) + "] [" +
                           std::to_string(i) + "]");
    words.push_back(word);
  }
  if (!words.empty()) SetCiData(static_cast<int>(TimeStamp::Now()->EpochSeconds()), words);
  return true;
}

void DiDoController::OnCheckTimer(Poco::Timer& timer) {
  try {
    if (library_stopped_) return;
    if (library_state_ != 0) {
      library_state_ = CtifWrapper::GetInstance()->Start(kCtifStartMask);
      if (library_state_ != 0) return;
    }
    if (ChkCurrentDISt()) return;
    // Without the contact logic the contacts cannot be followed: stop the library and both
    // timers. This tick's own timer is ended without waiting for this tick.
    StopLibrary();
    timer.restart(0);
    std::unique_ptr<Poco::Timer> data;
    {
      std::lock_guard<std::mutex> lock(timer_mutex_);
      data = std::move(data_timer_);
    }
    if (data) data->stop();
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("OnCheckTimer fail.") + e.what());
  }
}

void DiDoController::SetCiData(int time, const std::vector<uint32_t>& words) {
  Poco::Mutex::ScopedLock lock(mutex_);
  queue_.emplace_back(time, words);
  for (uint32_t word : words) {
    VELK_LOG_V(kTag, "SetCiData:" + Hex(word) + " " + std::to_string(queue_.size()));
  }
}

bool DiDoController::GetCiData(std::vector<uint32_t>* words) {
  if (words == nullptr) return false;
  Poco::Mutex::ScopedLock lock(mutex_);
  if (queue_.empty()) return false;
  data_time_ = queue_.front().first;
  for (uint32_t word : queue_.front().second) {
    words->push_back(word);
    VELK_LOG_V(kTag, "GetCiData:" + Hex(word) + " " + std::to_string(words->size()));
  }
  queue_.pop_front();
  return true;
}

void DiDoController::OnDataTimer(Poco::Timer& /*timer*/) {
  try {
    data_time_ = -1;
    std::vector<uint32_t> words;
    while (GetCiData(&words)) {
      if (!words.empty() && contact_controller_) {
        contact_controller_->NotifyInputContactChange(words, this);
      }
      words.clear();
    }
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("OnDataTimer fail.") + e.what());
  }
}

}  // namespace velk
