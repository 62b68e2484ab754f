/*
 * Turns change notices of the contact-input library into calls to the contact logic and rows of
 * the relay-event history. The library's callback only stores a value and wakes the check thread,
 * which reads the waiting words, stamps them with the current time and queues them; the data
 * thread drains the queue into the contact controller. Relay switches are written to the history
 * database first and sent afterwards, and a periodic pass resends what stayed unsent. The
 * constructor only starts the library, so StartTimers must follow before notices are handled. The
 * notice value, its mutex and its condition variable are static and thus shared by all instances.
 */
#include "polling/DiDoController.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <climits>
#include <exception>

#include "batterycontrol/SelfConsumptionControl.h"
#include "board/CtifWrapper.h"
#include "core/Clock.h"
#include "core/HexUtil.h"
#include "core/LoggerLog.h"
#include "core/ThreadName.h"
#include "core/TimeStamp.h"
#include "messages/OvgrRprHistoryData.h"
#include "polling/InputContactController.h"
#include "polling/VelkoLoggerStateManager.h"
#include "server/ErrorManager.h"
#include "server/ORHistorySendManager.h"
#include "storage/InputContactResult.h"
#include "storage/ORHistoryDatabase.h"

namespace velk {

namespace {

const char kTag[] = "DiDoCtl";
// The first data pass comes this long after the start.
constexpr std::chrono::milliseconds kDataDelay{150};

std::string Hex(uint32_t value) { return HexUtil::Code(value, 8, false); }

bool IsRelayKind(int kind) {
  return kind == InputContactController::kRelayOvgr || kind == InputContactController::kRelayRpr ||
         kind == InputContactController::kRelayUpr;
}

int NowSeconds() { return static_cast<int>(TimeStamp().EpochSeconds()); }

int64_t MonotonicNow() { return Clock::NowMonotonicMicros(); }

// Due times are compared with MonotonicNow, which counts microseconds, so the 100 ms tick becomes
// 100000 here.
constexpr int64_t kTickMicros =
    std::chrono::duration_cast<std::chrono::microseconds>(DiDoController::kTickPeriod).count();
constexpr int64_t kDataDelayMicros =
    std::chrono::duration_cast<std::chrono::microseconds>(kDataDelay).count();

// Waits on `wake` until `done` holds or the installed clock reaches `due`; whether `done` held.
// Under the system clock that is one wait; under a test's clock the wait ends in short slices,
// so that moving the clock is seen.
template <typename Wake, typename Lock, typename Done>
bool WaitUntilDue(Wake& wake, Lock& lock, int64_t due, Done done) {
  for (;;) {
    // The condition is tested before the time, so work arriving right at the deadline still
    // counts. A spurious or sliced wakeup just goes round again.
    if (done()) return true;
    const int64_t left = due - MonotonicNow();
    if (left <= 0) return false;
    wake.wait_for(lock, std::chrono::microseconds(Clock::WaitSliceMicros(left)));
  }
}

// A thread that ends itself from within (the check thread's stop) is let go, not joined.
void JoinThread(std::thread& thread) {
  // A thread object that was never started or has been moved from is not joinable, so a second
  // stop ends here.
  if (!thread.joinable()) return;
  // A thread that joins itself gets a std::system_error instead of an end.
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

}  // namespace

std::atomic<int> DiDoController::notified_value_{0};
std::mutex DiDoController::notice_mutex_;
std::condition_variable DiDoController::notice_wake_;

void DiDoController::OnCtifNotify(int value) {
  {
    // The waiter tests the value under this mutex. Without it, a notice could fall between that
    // test and the start of the wait and be slept through.
    std::lock_guard<std::mutex> lock(notice_mutex_);
    notified_value_ = value;
  }
  if (value != 0) notice_wake_.notify_all();
}

DiDoController::DiDoController() {
  for (int kind : {InputContactController::kRelayOvgr, InputContactController::kRelayRpr,
                   InputContactController::kRelayUpr}) {
    // With 0 as the last time, the first detection of each kind keeps its own time.
    last_relay_event_times_[kind] = 0;
  }
  // Cleared before the callback is registered, so that a notice arriving during the start is not
  // wiped.
  notified_value_ = 0;
  CtifWrapper::GetInstance()->SetCallback(&DiDoController::OnCtifNotify);
  library_state_ = CtifWrapper::GetInstance()->Start(kCtifStartMask);
  if (library_state_ != 0) {
    LoggerLog::F(kTag, "DiDoController ctif_start fail[" + std::to_string(library_state_) + "]");
    // The object stays usable without contact logic: RunCheckTick repeats the start and creates
    // the controller once it succeeds.
    return;
  }
  CreateContactController();
}

DiDoController::~DiDoController() {
  // Both threads use the controller, so they are ended before it is released.
  Stop();
  std::lock_guard<std::mutex> lock(controller_mutex_);
  contact_controller_.reset();
}

void DiDoController::CreateContactController() {
  auto controller = std::make_shared<InputContactController>();
  // The library reports changes only: a contact already on would otherwise never be seen to
  // switch off.
  uint32_t bits = 0;
  const int rc = CtifWrapper::GetInstance()->GetCurrentContactBits(&bits);
  if (rc == 0) {
    controller->SetInitialContactState(bits);
    VELK_LOG_D(kTag, "DiDoController current contact:" + Hex(bits));
  } else {
    // The controller is still published after a failed read, only without an initial contact
    // state.
    LoggerLog::W(kTag, "DiDoController ctif_get_current_contact fail[" + std::to_string(rc) + "]");
  }
  {
    std::lock_guard<std::mutex> lock(controller_mutex_);
    // Published only after its initial state is set, so no other thread sees a half-prepared
    // controller.
    contact_controller_ = controller;
  }
  ORHistoryDatabase::GetInstance();
}

std::shared_ptr<InputContactController> DiDoController::GetContactController() const {
  std::lock_guard<std::mutex> lock(controller_mutex_);
  // Returns a shared copy, which keeps the controller alive for the caller even if the member is
  // reset meanwhile.
  return contact_controller_;
}

void DiDoController::StartTimers() {
  std::lock_guard<std::mutex> lock(thread_mutex_);
  if (!check_thread_.joinable()) {
    {
      std::lock_guard<std::mutex> notice(notice_mutex_);
      // A flag left true by an earlier stop would end the new thread at its first wait.
      check_stop_ = false;
    }
    check_thread_ = std::thread(&DiDoController::CheckLoop, this);
  }
  if (!data_thread_.joinable()) {
    {
      Poco::Mutex::ScopedLock queue(mutex_);
      data_stop_ = false;
    }
    data_thread_ = std::thread(&DiDoController::DataLoop, this);
  }
}

void DiDoController::StopLibrary() {
  // Stop and a failing check tick can both come here; the exchange lets only the first do the
  // work. The flag is never reset, so the library is not started again by this object.
  if (library_stopped_.exchange(true)) return;
  CtifWrapper::GetInstance()->RemoveCallback();
  CtifWrapper::GetInstance()->Stop();
}

void DiDoController::Stop() {
  StopLibrary();
  std::thread check;
  {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    // The thread is moved out and joined without thread_mutex_. The check thread may itself be in
    // StopDataThread, which needs that mutex, so joining under it could deadlock.
    check = std::move(check_thread_);
  }
  {
    std::lock_guard<std::mutex> notice(notice_mutex_);
    check_stop_ = true;
  }
  notice_wake_.notify_all();
  // The producer of queue entries ends before their consumer.
  JoinThread(check);
  StopDataThread();
}

void DiDoController::StopDataThread() {
  std::thread data;
  {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    // If two stops overlap, the move gives the running thread to one of them and an empty thread
    // object to the other.
    data = std::move(data_thread_);
  }
  {
    Poco::Mutex::ScopedLock queue(mutex_);
    data_stop_ = true;
  }
  data_wake_.notify_all();
  JoinThread(data);
}

void DiDoController::UdInCt() {
  if (library_state_ != 0) {
    LoggerLog::F(kTag, "UdInCt ctif_st not start.");
    return;
  }
  if (const auto controller = GetContactController()) controller->LoadContactSettings();
}

void DiDoController::ReportContactChanges(
    const std::vector<std::shared_ptr<InputContactResult>>& results) {
  if (results.empty()) return;
  ErrorManager::GetInstance()->InputContactChange(results, true);
}

bool DiDoController::ChkCurrentDISt() {
  if (!GetContactController()) {
    LoggerLog::F(kTag, "ChkCurrentDISt ci_controller null");
    return false;
  }
  // The notice is taken and cleared in one step before the words are read. One that arrives during
  // the read sets the value again and causes another pass.
  if (notified_value_.exchange(0) == 0) return true;
  const int count = CtifWrapper::GetInstance()->ContactSize();
  std::vector<uint32_t> words;
  for (int i = 0; i < count; ++i) {
    const uint32_t word = CtifWrapper::GetInstance()->GetContact();
    LoggerLog::I(kTag, "IN CHG [" + Hex(word) + "] [" + std::to_string(count) + "] [" +
                           std::to_string(i) + "]");
    words.push_back(word);
  }
  // All words read for one notice form one entry and share one time.
  if (!words.empty()) SetCiData(NowSeconds(), words);
  return true;
}

bool DiDoController::RunCheckTick() {
  if (library_stopped_) return true;
  if (library_state_ != 0) {
    library_state_ = CtifWrapper::GetInstance()->Start(kCtifStartMask);
    // True means that the check thread goes on; the next try follows a tick later.
    if (library_state_ != 0) return true;
    // Started on a later try: the contacts are followed from now on.
    LoggerLog::I(kTag, "OnCheckTimer ctif_start ok.");
    if (!GetContactController()) CreateContactController();
  }
  if (ChkCurrentDISt()) return true;
  // Without the contact logic the contacts cannot be followed: stop the library and the data
  // thread. The check thread ends by itself once this tick has returned.
  StopLibrary();
  // Waits for a running data pass to finish, since this is the check thread joining the data
  // thread.
  StopDataThread();
  return false;
}

bool DiDoController::WaitForCheckWork(int64_t retryAt) {
  std::unique_lock<std::mutex> lock(notice_mutex_);
  for (;;) {
    if (check_stop_) return false;
    // A stopped library gives no more work; the thread waits for its end.
    const bool waitForRetry = !library_stopped_ && library_state_ != 0;
    const int64_t left = retryAt - MonotonicNow();
    if (waitForRetry && left <= 0) return true;
    // A missing controller counts as work too, because the tick must then run to shut things down.
    // HasContactController takes controller_mutex_ while notice_mutex_ is held, so the two must
    // never be locked in the opposite order.
    if (!library_stopped_ && library_state_ == 0 &&
        (notified_value_ != 0 || !HasContactController())) {
      return true;
    }
    if (waitForRetry) {
      notice_wake_.wait_for(lock, std::chrono::microseconds(Clock::WaitSliceMicros(left)));
    } else {
      notice_wake_.wait(lock);
    }
  }
}

void DiDoController::CheckLoop() {
  SetThreadName("dido-check");
  // The constructor has already tried to start the library, so the first retry waits a full tick.
  int64_t retryAt = MonotonicNow() + kTickMicros;
  while (WaitForCheckWork(retryAt)) {
    bool goOn = true;
    bool failed = false;
    // An exception leaving a thread function would terminate the process.
    try {
      goOn = RunCheckTick();
    } catch (const Poco::Exception& e) {
      failed = true;
      LoggerLog::E(kTag, "OnCheckTimer fail." + e.displayText());
    } catch (const std::exception& e) {
      failed = true;
      LoggerLog::E(kTag, std::string("OnCheckTimer fail.") + e.what());
    }
    if (!goOn) return;
    retryAt = MonotonicNow() + kTickMicros;
    // A failed pass is not repeated at once: the next one comes a tick later at the earliest.
    if (failed) {
      std::unique_lock<std::mutex> lock(notice_mutex_);
      // A notice may wake this wait, but only a stop request ends it early.
      if (WaitUntilDue(notice_wake_, lock, retryAt, [this] { return check_stop_; })) return;
    }
  }
}

void DiDoController::SetCiData(int time, const std::vector<uint32_t>& words) {
  Poco::Mutex::ScopedLock lock(mutex_);
  queue_.emplace_back(time, words);
  for (uint32_t word : words) {
    VELK_LOG_V(kTag, "SetCiData:" + Hex(word) + " " + std::to_string(queue_.size()));
  }
  data_wake_.notify_all();
}

bool DiDoController::GetCiData(std::vector<uint32_t>* words) {
  if (words == nullptr) return false;
  Poco::Mutex::ScopedLock lock(mutex_);
  if (queue_.empty()) return false;
  // Set before the words are handed on, so that a relay event raised by this entry is recorded at
  // the time it was queued.
  data_time_ = queue_.front().first;
  for (uint32_t word : queue_.front().second) {
    words->push_back(word);
    VELK_LOG_V(kTag, "GetCiData:" + Hex(word) + " " + std::to_string(words->size()));
  }
  queue_.pop_front();
  return true;
}

void DiDoController::RunDataPass(int ticks) {
  data_time_ = -1;
  std::vector<uint32_t> words;
  // The queue lock is free again when GetCiData returns, so the check thread can add entries while
  // the contact logic works.
  while (GetCiData(&words)) {
    const auto controller = GetContactController();
    if (!words.empty() && controller) controller->NotifyInputContactChange(words, this);
    // GetCiData appends, so words left here would be delivered again with the next entry.
    words.clear();
  }
  // fetch_add returns the old count, so the ticks are added again to get the new one. Starting
  // from 0, the send falls due at tick 601.
  if (tick_counter_.fetch_add(ticks) + ticks > kHistorySendTicks) {
    tick_counter_ = 0;
    ORHistoryDatabase::RowList unsent;
    ORHistoryDatabase::GetInstance()->SelectOvgrRprHistorySentFlagFalse(unsent);
    if (!unsent.empty()) SendRelayHistory();
  }
}

bool DiDoController::WaitForData(int64_t until, bool forEntry) {
  // Poco::Mutex is not a std::mutex, which is why data_wake_ is a condition_variable_any.
  std::unique_lock<Poco::Mutex> lock(mutex_);
  WaitUntilDue(data_wake_, lock, until,
               [&] { return data_stop_ || (forEntry && !queue_.empty()); });
  return !data_stop_;
}

void DiDoController::DataLoop() {
  SetThreadName("dido-data");
  // The ticks are counted on a 100 ms grid from the first pass, whenever a pass runs, so the
  // history send stays due about a minute after the last one.
  int64_t tick = MonotonicNow() + kDataDelayMicros;
  // Entries queued during the initial delay do not shorten it; only a stop does.
  if (!WaitForData(tick, false)) return;
  int ticks = 1;
  for (;;) {
    try {
      RunDataPass(ticks);
    } catch (const Poco::Exception& e) {
      LoggerLog::E(kTag, "OnDataTimer fail." + e.displayText());
    } catch (const std::exception& e) {
      LoggerLog::E(kTag, std::string("OnDataTimer fail.") + e.what());
    }
    // A send from another thread resets the counter meanwhile: the wake then finds the send
    // not due yet and sleeps again.
    const int left = std::max(1, kHistorySendTicks + 1 - tick_counter_.load());
    // After the first pass the counter is 1, so 600 ticks are left and an idle thread sleeps 60 s.
    // Those 600 ticks bring the counter to 601, which is due.
    if (!WaitForData(tick + left * kTickMicros, true)) return;
    const int64_t now = MonotonicNow();
    // Counts whole ticks only: a wake 250 ms after the last grid point gives 2 and moves the grid
    // by 200 ms, leaving 50 ms for the next count. A wake within the same tick gives 0, so
    // frequent entries do not hasten the send.
    ticks =
        now > tick ? static_cast<int>(std::min<int64_t>((now - tick) / kTickMicros, INT_MAX)) : 0;
    tick += ticks * kTickMicros;
  }
}

void DiDoController::SendRelayHistory() {
  VELK_LOG_D(kTag, "In Ct Detect Cloud snd");
  ORHistorySendManager::GetInstance()->SendHistory(true);
  // Restarts the count after a send from any thread, so the periodic resend is measured from the
  // latest one.
  tick_counter_ = 0;
}

int DiDoController::GetLastRelayEventTime(int kind) {
  std::lock_guard<std::mutex> lock(relay_mutex_);
  const auto it = last_relay_event_times_.find(kind);
  // Uses find, so that asking for an unknown kind adds no map entry.
  return it == last_relay_event_times_.end() ? 0 : it->second;
}

// Both callers hold relay_mutex_, which keeps the writes of the data thread and the analog control
// from interleaving.
void DiDoController::InsertRelayEvent(int kind, const std::string& date) {
  auto row = std::make_shared<OvgrRprHistoryData>();
  row->error_date_ = date;
  row->error_type_ = kind;
  row->sent_ = false;
  ORHistoryDatabase::GetInstance()->InsertOvgrRprHistory({row});
}

void DiDoController::CloseRelayEvents(int kind, std::time_t time) {
  ORHistoryDatabase::GetInstance()->UpdateRecoverDateAndSentFlag(kind, TimeStamp(time), false);
}

void DiDoController::RecordRelayEvent(int kind, bool on) {
  if (!IsRelayKind(kind)) return;
  // This variant takes the current time and neither reads nor advances last_relay_event_times_.
  std::lock_guard<std::mutex> lock(relay_mutex_);
  if (on) {
    VELK_LOG_D(kTag, "In Ct Detect DB insert st:" + std::to_string(kind));
    InsertRelayEvent(kind, TimeStamp().ToString());
  } else {
    VELK_LOG_D(kTag, "In Ct Recover DB insert");
    CloseRelayEvents(kind, TimeStamp().EpochSeconds());
  }
}

void DiDoController::RecordRelayEventAtDataTime(int kind, bool on) {
  if (!IsRelayKind(kind)) return;
  // Outside a data tick there is no entry time: the event takes the current time.
  const int dataTime = data_time_.load();
  const int t = dataTime >= 0 ? dataTime : NowSeconds();
  std::lock_guard<std::mutex> lock(relay_mutex_);
  // A reference into the map: assigning to it below stores the new last time.
  int& last = last_relay_event_times_[kind];
  if (on) {
    // With a last time of 1000, a detection at 989 is dropped (999 < 1000), while one at 990 is
    // accepted and recorded at 1001. The sum is 64-bit so that it cannot overflow.
    if (static_cast<int64_t>(t) + kRelayEventToleranceSeconds < last) {
      LoggerLog::W(kTag, "In Ct Detect DB not insert st:" + std::to_string(kind));
      return;
    }
    // Event times of one kind stay distinct and ascending, so that each detection is its own
    // row and a later recovery closes the right one.
    if (last < t) {
      last = t;
    } else {
      last = last + 1;
      VELK_LOG_D(kTag, " e_date type:" + std::to_string(kind) + " adjust +1 sec.");
    }
    InsertRelayEvent(kind, TimeStamp(static_cast<std::time_t>(last)).ToString());
    VELK_LOG_D(kTag, "In Ct Detect DB insert st:" + std::to_string(kind));
  } else {
    int recovery = t;
    // A recovery must not precede its detection: if that was moved to 1001, a recovery at 1000 is
    // also recorded at 1001. The last time itself stays unchanged.
    if (last >= t) {
      recovery = last;
      VELK_LOG_D(kTag, " r_date type:" + std::to_string(kind) + " adjust set e_date.");
    }
    CloseRelayEvents(kind, recovery);
  }
}

void DiDoController::OvgrUprRprContactInputChanged(bool on, int kind) {
  LoggerLog::E(kTag, "CHKLOG flag:" + std::to_string(on ? 1 : 0) + "state:" + std::to_string(kind));
  // The row must exist before the send is requested, or this event would miss it.
  RecordRelayEventAtDataTime(kind, on);
  SendRelayHistory();
  if (kind != InputContactController::kRelayUpr) return;
  SelfConsumptionControl* control = SelfConsumptionControl::GetInstance();
  if (!control->IsDigitalMode()) {
    VELK_LOG_V(kTag, "OvgrUprRprContactInputChanged not digital setting.");
    return;
  }
  control->SetUprContactFlag(on);
  // Switching off clears the flag, but requests no zero output here.
  if (on) {
    control->SetOutputZeroRate();
    LoggerLog::E(kTag, "CHKLOG Changed return flag true");
  }
}

void DiDoController::OvgrUprRprContactChanged(bool on, int kind) {
  const std::string method = "OvgrUprRprContactChanged";
  // Catches standard and Poco exceptions, so that a failed database write or send does not reach
  // the caller.
  try {
    LoggerLog::E(kTag,
                 "CHKLOG flag:" + std::to_string(on ? 1 : 0) + "state:" + std::to_string(kind));
    if (!IsRelayKind(kind)) {
      LoggerLog::E(kTag, method + " invalid kind:" + std::to_string(kind));
      return;
    }
    RecordRelayEvent(kind, on);
    SendRelayHistory();
    if (kind != InputContactController::kRelayUpr) return;
    SelfConsumptionControl* control = SelfConsumptionControl::GetInstance();
    control->SetUprContactFlag(on);
    // Unlike the contact-input path, this one does not ask for digital mode and requests zero
    // output on both edges.
    control->SetOutputZeroRate();
    if (on) {
      LoggerLog::E(kTag, "CHKLOG Changed return flag true");
    } else {
      DetectBackwardProc();
    }
  } catch (const Poco::Exception& e) {
    // Poco::Exception derives from std::exception, so its handler has to come first.
    LoggerLog::E(kTag, method + " failed. displayText:" + e.displayText());
    LoggerLog::E(kTag, method + " failed. error code:" + std::to_string(e.code()));
    LoggerLog::E(kTag, method + " failed. message:" + e.message());
    LoggerLog::E(kTag, method + " failed. name:" + e.name());
    LoggerLog::E(kTag, method + " failed. what:" + e.what());
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, method + " failed. what:" + e.what());
  }
}

void DiDoController::DetectBackwardProc() {
  // Output is brought to zero before the state is stored and reported.
  SelfConsumptionControl::GetInstance()->SetOutputZeroRate();
  backward_flow_state_ = kBackwardFlowContactInput;
  VelkoLoggerStateManager::GetInstance()->DetectBackwardFlow(kBackwardFlowContactInput);
  LoggerLog::E(kTag,
               "CHKLOG DetectBackwardProc end state:" + std::to_string(kBackwardFlowContactInput));
}

}  // namespace velk
