// The error pipeline without a server: error records under a manual clock, the alert policy,
// status codes, the error manager's rows and queued jobs, and the logger's own system errors.

#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "core/ProcessRunner.h"
#include "core/Request.h"
#include "core/SystemErrorManager.h"
#include "core/TimeStamp.h"
#include "polling/LoggingManager.h"
#include "server/AlertMailManager.h"
#include "server/ErrorInformation.h"
#include "server/ErrorInformationInterface.h"
#include "server/ErrorManager.h"
#include "server/StatusCodeManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/VaildTimeManager.h"
#include "storage/InputContactResult.h"
#include "storage/StatusLogDataBase.h"
#include "support/LogTestRoot.h"
#include "support/ScopedTimeZone.h"
#include "support/XmlTree.h"

namespace velk {
namespace {

using test::Tree;

// The text is read in the current time zone, which the fixture sets to UTC, and must be parseable
// because the result is dereferenced unchecked. The cast comes before the multiplication:
// 2024-08-01 00:00:00 is 1722470400 seconds, and its microseconds do not fit in 32 bits.
int64_t Micros(const std::string& text) {
  return static_cast<int64_t>(TimeStamp::CreateFromDateTimeString(text)->EpochSeconds()) * 1000000;
}

// Keeps every queued job instead of running it.
class RecordingServices : public DaemonServices {
 public:
  void EnqueueRequest(Request* request) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The AutoPtr built from the raw pointer takes over the caller's reference without adding one,
    // so the jobs are released with the vector.
    requests_.emplace_back(request);
  }
  // Counts the jobs of type T, or of a type derived from it, since the fixture was built. Nothing
  // clears the list, so later checks in a test see the earlier jobs too.
  template <class T>
  size_t CountOf() {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& r : requests_) n += dynamic_cast<const T*>(r.get()) != nullptr ? 1 : 0;
    return n;
  }
  // Used beside CountOf to show that no job of another type was queued: one upload and a size of 1
  // means no mail.
  size_t Size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<Poco::AutoPtr<Request>> requests_;
};

// A device controller as the error records see it.
class FakeOwner : public ErrorInformationInterface {
 public:
  std::string GetErrorPhysicalId() override { return "0102"; }
  int GetErrorWaitingTime() override { return wait_ms; }
  bool IsErrorNotifyTime() override { return notify_time; }
  std::shared_ptr<TimeStamp> GetErrorTime() override { return reply_time; }

  // With 0 the first observation already passes the wait, so tests that are not about waiting
  // report at once.
  int wait_ms = 0;
  bool notify_time = true;
  // Null unless a test sets it. The R9 recovery is expected to log a null reply time, the ordinary
  // recovery is not.
  std::shared_ptr<TimeStamp> reply_time;
};

class ErrorPipelineTest : public ::testing::Test {
 protected:
  // The singletons outlive a test, so their state is cleared first. The clock is set to August
  // before the settings are loaded, because the valid-time entry built by LoadSettings is for
  // month 8.
  void SetUp() override {
    SystemErrorManager::GetInstance()->ResetForTest();
    StatusCodeManager::GetInstance()->ResetForTest();
    SystemSettingXmlManager::ResetForTest();
    DaemonServices::Install(&services_);
    clock_->SetWallMicros(Micros("2024-08-01 00:00:00"));
    LoadSettings("");
  }
  void TearDown() override {
    // services_ goes away with the fixture, so the global pointer to it must be cleared here.
    DaemonServices::Install(nullptr);
    SystemSettingXmlManager::ResetForTest();
    VaildTimeManager::GetInstance()->ResetForTest();
  }

  // `alert`: the alert element (or none); `window`: the error valid hours of August.
  void LoadSettings(const std::string& alert, const std::string& window = "",
                    const std::string& loggerId = "L-1") {
    // An empty `window` leaves the element out altogether, which the policy table treats as being
    // inside the valid time.
    const std::string valid = window.empty() ? std::string()
                                             : "<errorValidTime><validTime month=\"8\">" + window +
                                                   "</validTime></errorValidTime>";
    // Channel 1 with addresses 2 and 3 gives the physical ids "0102" (PCS-A) and "0103" (Meter-B)
    // that the tests use.
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(
        Tree("<logger serial=\"SN-1\" loggerId=\"" + loggerId +
             "\" plantId=\"P-1\"><general><cloudCooperation>1</cloudCooperation>" + valid +
             "</general>" + alert +
             "<channelList><channel no=\"1\"><addressList>"
             "<address no=\"2\"><deviceName>PCS-A</deviceName><type>PCS</type></address>"
             "<address no=\"3\"><deviceName>Meter-B</deviceName><type>ElectricityMeter</type>"
             "</address></addressList></channel></channelList></logger>")));
    VaildTimeManager::GetInstance()->Reload(SystemSettingXmlManager::GetInstance()->GetGeneral());
  }
  // As the policy table shows, `enabled` 0 refuses everything, forced mail included. With
  // `enabled` 1, mode 0 sends at any time, mode 1 holds the sending outside the window, and mode 2
  // makes the level no notify target.
  static std::string Entry(const std::string& level, int mode, int enabled) {
    return "<alertLevelList level=\"" + level + "\"><disableOutsideErrorValidTime>" +
           std::to_string(mode) + "</disableOutsideErrorValidTime><isEnableNotifyAlert>" +
           std::to_string(enabled) + "</isEnableNotifyAlert></alertLevelList>";
  }

  // The fixed range surrounds the manual clock's start, so a row stamped outside 31 July to 2
  // August 2024 would not be seen, nor would one whose level is not listed.
  StatusLogDataBase::RowList Rows() {
    return StatusLogDataBase::GetInstance()->GetDatFromDateAndLogLevel(
        *TimeStamp::CreateFromDateTimeString("2024-07-31 00:00:00"),
        *TimeStamp::CreateFromDateTimeString("2024-08-02 23:59:59"),
        {"1", "2", "3", "R1", "R2", "S", "7", "R7", "8", "9", "R9", "10", "R10"});
  }
  // After SetUp the manual clock moves only through this call, which lets the tests check a wait
  // to the exact second.
  void Advance(int seconds) { clock_->AdvanceMillis(int64_t{1000} * seconds); }

  test::ScopedTimeZone zone_{"UTC"};
  test::LogTestRoot root_;
  // Declared before scoped_clock_, whose initializer needs it. Destruction runs the other way
  // round, so the scoped clock ends before this reference is dropped.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  ScopedClock scoped_clock_{clock_};
  RecordingServices services_;
};

// ---- Error records ----

TEST_F(ErrorPipelineTest, NoWaitReportsTheDetectionOnce) {
  FakeOwner owner;
  ErrorInformation info(5, "1", "E1", "detail", "desc", "PCS-A", "1");
  info.NotifyIfElapsed(&owner);
  // The second observation comes a second later, so a repeated report would show up as a second
  // row; the one row keeps the time of the first observation.
  Advance(1);
  info.NotifyIfElapsed(&owner);
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->time_, "2024-08-01 00:00:00");
  EXPECT_EQ(rows[0]->physical_id_, "0102");
  EXPECT_EQ(rows[0]->error_detail_, "detail");
  EXPECT_TRUE(info.IsNotified());
}

TEST_F(ErrorPipelineTest, TheDetectionWaitsItsTimeAndCarriesTheObservationThatPassedIt) {
  FakeOwner owner;
  // Observations at 0, 30 and 60 seconds against a wait of 60: the first two are held, and exactly
  // 60 counts as elapsed. The row bears 00:01:00, not the time the error was first seen.
  owner.wait_ms = 60000;
  ErrorInformation info(0, "2", "E2", "", "", "PCS-A", "1");
  ScopedLogCapture capture;
  info.NotifyIfElapsed(&owner);
  Advance(30);
  info.NotifyIfElapsed(&owner);
  EXPECT_TRUE(Rows().empty());
  EXPECT_TRUE(
      capture->ContainsText("[0102] Waiting time has not passed to notif. Level[2] Cd[E2]"));
  Advance(30);
  info.NotifyIfElapsed(&owner);
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->time_, "2024-08-01 00:01:00");
}

TEST_F(ErrorPipelineTest, NoTargetAndNoNotifyTimeHoldTheRecord) {
  LoadSettings("<alert>" + Entry("1", 0, 0) + Entry("R", 0, 0) + "</alert>");
  FakeOwner owner;
  // Two things hold the record here: level "1" is disabled in the policy, and the device is
  // outside its notify time.
  owner.notify_time = false;
  ErrorInformation info(0, "1", "E1", "", "", "", "");
  info.NotifyIfElapsed(&owner);
  // The wait is 0, so these 600 seconds rule out waiting as the reason for the refusal.
  // IsRecovering staying false shows that the recovery has not even begun.
  Advance(600);
  EXPECT_FALSE(info.RecoverIfElapsed(&owner));
  EXPECT_FALSE(info.IsRecovering());
  EXPECT_TRUE(Rows().empty());
  // Inside the device's notify time again: never reported, so it is dropped silently.
  owner.notify_time = true;
  // A true result means the record is finished with, not that a recovery was reported: a row is
  // written only for an error that had been reported before.
  EXPECT_TRUE(info.RecoverIfElapsed(&owner));
  EXPECT_TRUE(Rows().empty());
}

TEST_F(ErrorPipelineTest, AnErrorSeenOnceIsDroppedAfterTheWaitWithoutAReport) {
  FakeOwner owner;
  owner.wait_ms = 10000;
  ErrorInformation info(0, "1", "E1", "", "", "", "");
  info.NotifyIfElapsed(&owner);
  // For a record never reported, the wait runs from its start and not from the first absence: the
  // first absence is at 9 seconds, yet the record is released at 10, one second later.
  Advance(9);
  EXPECT_FALSE(info.RecoverIfElapsed(&owner));
  Advance(1);
  EXPECT_TRUE(info.RecoverIfElapsed(&owner));
  EXPECT_TRUE(Rows().empty());
}

TEST_F(ErrorPipelineTest, AnObservationRestartsTheRecoveryWait) {
  FakeOwner owner;
  owner.wait_ms = 10000;
  ErrorInformation info(0, "2", "E2", "d", "", "PCS-A", "1");
  // The detection wait counts from the construction of the record. Ten seconds have passed by the
  // first observation, so that observation already reports.
  Advance(10);
  info.NotifyIfElapsed(&owner);
  ASSERT_TRUE(info.IsNotified());
  // Starts the recovery wait at 10 seconds; it would end at 20 if the error were not seen again.
  EXPECT_FALSE(info.RecoverIfElapsed(&owner));
  Advance(5);
  EXPECT_FALSE(info.RecoverIfElapsed(&owner));
  // Seen again at 15 seconds, which cancels the recovery. The next absence starts a new full wait
  // of 10 seconds, so 24 is too early and 25 is enough.
  info.NotifyIfElapsed(&owner);
  EXPECT_FALSE(info.IsRecovering());
  EXPECT_FALSE(info.RecoverIfElapsed(&owner));
  Advance(9);
  EXPECT_FALSE(info.RecoverIfElapsed(&owner));
  Advance(1);
  // Five seconds behind the clock, which stands at 00:00:25, so the row's time shows which of the
  // two was used.
  owner.reply_time = TimeStamp::CreateFromDateTimeString("2024-08-01 00:00:20");
  EXPECT_TRUE(info.RecoverIfElapsed(&owner));
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]->error_level_, "R2");
  // Stamped with the device's last reply.
  EXPECT_EQ(rows[1]->time_, "2024-08-01 00:00:20");
}

// Only "2" recovers as "R2"; the others become "R1", even "9", unless the record is recovered
// through RecoverIfElapsedR9.
TEST_F(ErrorPipelineTest, RecoveryLevelsFollowTheDetectedLevel) {
  struct Case {
    const char* level;
    bool r9;
    const char* recovered;
  };
  for (const Case& c : {Case{"2", false, "R2"}, Case{"1", false, "R1"}, Case{"3", false, "R1"},
                        Case{"9", false, "R1"}, Case{"9", true, "R9"}}) {
    SCOPED_TRACE(std::string(c.level) + (c.r9 ? " R9" : ""));
    // A new root for each case keeps the rows apart, so every pass finds just its own detection
    // and recovery.
    test::LogTestRoot fresh;
    FakeOwner owner;
    ErrorInformation info(0, c.level, "internal error", "why", "", "", "");
    info.NotifyIfElapsed(&owner);
    // Opened after the detection, so the lines checked below can only come from the recovery.
    ScopedLogCapture capture;
    EXPECT_TRUE(c.r9 ? info.RecoverIfElapsedR9(&owner) : info.RecoverIfElapsed(&owner));
    EXPECT_FALSE(info.IsNotified());
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]->error_level_, c.recovered);
    // The pseudo device's recovery row has no detail, and its missing reply time is logged.
    EXPECT_EQ(rows[1]->error_detail_, c.r9 ? "" : "why");
    // Compared for equality, so the line must appear in the R9 case and must be absent in all the
    // others.
    EXPECT_EQ(capture->ContainsText("recover get time_stamp null"), c.r9);
    // The line shows the level the record had.
    EXPECT_TRUE(capture->ContainsText(std::string("[0102] Err recover. err level[") + c.level));
  }
}

TEST_F(ErrorPipelineTest, RegistThenAbsencesReportOnlyTheRecovery) {
  FakeOwner owner;
  owner.wait_ms = 5000;
  ErrorInformation info(0, "1", "E1", "", "", "", "");
  ScopedLogCapture capture;
  // Takes over an error as already reported: no detection row is written, but the later recovery
  // is reported because the record counts as notified.
  info.Regist(&owner, "2024-07-31 23:00:00");
  EXPECT_TRUE(capture->ContainsText("Regist [0102]. Level[1] Cd[E1] time:2024-07-31 23:00:00"));
  EXPECT_EQ(info.GetLastTime().ToString(), "2024-07-31 23:00:00");
  // The registered time is an hour back, far beyond the 5 second wait, yet this is false. For a
  // reported error the wait begins with the first absence, so it ends 5 seconds from here.
  EXPECT_FALSE(info.RecoverIfElapsed(&owner));
  Advance(5);
  EXPECT_TRUE(info.RecoverIfElapsed(&owner));
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->error_level_, "R1");

  // A time it cannot read is logged, and the record still counts as reported.
  ErrorInformation bad(0, "1", "E9", "", "", "", "");
  bad.Regist(&owner, "yesterday");
  EXPECT_TRUE(capture->ContainsText("timestamp conv err. yesterday"));
  EXPECT_TRUE(bad.IsNotified());
  // The record is left without a valid last time, so a caller has to check IsValid before using
  // it.
  EXPECT_FALSE(bad.GetLastTime().IsValid());
}

TEST_F(ErrorPipelineTest, KeysJoinTheirParts) {
  EXPECT_EQ(ErrorInformation::MakeKey("E1", 7, "Volt"), "E1:7:Volt");
  EXPECT_EQ(ErrorInformation::MakeEchonetKey("a", "b"), "a:b");
  EXPECT_EQ(ErrorInformation::MakeOutputControlKey("9", "internal error"), "9:internal error");
}

// ---- Alert policy ----

TEST_F(ErrorPipelineTest, AlertPolicyTable) {
  // `notify` is expected of both IsNotifyEnabled and ErrorManager::IsNotifyTarget, `cloud` of the
  // unforced upload and the unforced mail, and `mailForced` of a mail that may ignore the window.
  struct Case {
    const char* name;
    std::string alert;
    std::string window;
    const char* level;
    bool notify;
    bool cloud;
    bool mailForced;
  };
  // Start and end are both 0, which leaves even the clock's midnight outside the window.
  const std::string outside = "<startTime>0</startTime><endTime>0</endTime>";
  // Without an alert element every level passes at any time. With one, a level that has no entry
  // differs: "8" is bound to the window, while "2" stays permitted. The entry "R" governs "R1" and
  // "R2" alike. Forcing overcomes the window but not a disabled entry.
  const std::vector<Case> cases = {
      {"no alert: every level at any time", "", outside, "8", true, true, true},
      {"no alert: device level", "", outside, "2", true, true, true},
      {"alert without 8: inside the window only", "<alert>" + Entry("1", 0, 1) + "</alert>",
       outside, "8", false, false, true},
      {"alert without 8, inside the window", "<alert>" + Entry("1", 0, 1) + "</alert>", "", "8",
       false, true, true},
      {"alert without 2: permissive", "<alert>" + Entry("1", 0, 1) + "</alert>", outside, "2", true,
       true, true},
      {"R disabled stops R1", "<alert>" + Entry("R", 0, 0) + "</alert>", "", "R1", false, false,
       false},
      {"R disabled stops R2", "<alert>" + Entry("R", 0, 0) + "</alert>", "", "R2", false, false,
       false},
      {"mode 1 outside the window", "<alert>" + Entry("2", 1, 1) + "</alert>", outside, "2", true,
       false, true},
      {"mode 2 is no target", "<alert>" + Entry("2", 2, 1) + "</alert>", "", "2", false, true,
       true},
      {"S entry overrides", "<alert>" + Entry("S", 0, 1) + "</alert>", outside, "S", true, true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case replaces the settings before its policy object is built, so nothing carries over
    // from the case before.
    LoadSettings(c.alert, c.window);
    AlertMailManager policy(c.level);
    EXPECT_EQ(policy.IsNotifyEnabled(), c.notify);
    EXPECT_EQ(policy.IsEnableSendCloud(false), c.cloud);
    EXPECT_EQ(policy.IsEnableSendMail(false), c.cloud);
    EXPECT_EQ(policy.IsEnableSendMail(true), c.mailForced);
    EXPECT_EQ(ErrorManager::GetInstance()->IsNotifyTarget(c.level), c.notify);
  }
  // Mode 0 with notification enabled would make another level a target, but "7" is still refused,
  // as are "R7" and "10", which have no entry.
  LoadSettings("<alert>" + Entry("7", 0, 1) + "</alert>");
  EXPECT_FALSE(ErrorManager::GetInstance()->IsNotifyTarget("7"));
  EXPECT_FALSE(ErrorManager::GetInstance()->IsNotifyTarget("R7"));
  EXPECT_FALSE(ErrorManager::GetInstance()->IsNotifyTarget("10"));
}

// ---- Status codes ----

TEST_F(ErrorPipelineTest, StatusCodesAreStoredOnChangeOnly) {
  StatusCodeManager* manager = StatusCodeManager::GetInstance();
  const TimeStamp now;
  // The repeated "A" is dropped, so the three calls leave two rows.
  for (const char* code : {"A", "A", "B"}) manager->SetStatusCode("0102", code, now, "PCS-A", "1");
  // Device numbers 1 and 01 share one key.
  manager->SetStatusCode("0102", "B", now, "PCS-A", "01");
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->error_code_, "A");
  EXPECT_EQ(rows[1]->error_code_, "B");
  EXPECT_EQ(rows[1]->error_level_, "S");
  EXPECT_EQ(rows[1]->device_number_, "1");
  // The key is the physical id followed by the device number in two digits: "0102" with "1" or
  // "01" gives "010201".
  EXPECT_EQ(manager->GetStatusCode("010201"), "B");
  // What a device controller asks before it gathers a code's device name.
  EXPECT_TRUE(manager->HoldsStatusCode("0102", "01", "B"));
  EXPECT_TRUE(manager->HoldsStatusCode("0102", "1", "B"));
  // Only the latest code is held, so the former "A" no longer matches. Another device number, an
  // empty code or an empty physical id gives false as well.
  EXPECT_FALSE(manager->HoldsStatusCode("0102", "1", "A"));
  EXPECT_FALSE(manager->HoldsStatusCode("0102", "2", "B"));
  EXPECT_FALSE(manager->HoldsStatusCode("0102", "1", ""));
  EXPECT_FALSE(manager->HoldsStatusCode("", "1", "B"));
  EXPECT_EQ(StatusCodeManager::MakeKey("0102", "12"), "010212");
  EXPECT_EQ(services_.CountOf<StatusCodeManager::SendStatusLogRequest>(), 2u);

  ScopedLogCapture capture;
  // An empty physical id or an empty code is logged and dropped before anything is stored or
  // queued.
  manager->SetStatusCode("", "C", now, "", "1");
  manager->SetStatusCode("0102", "", now, "", "1");
  EXPECT_EQ(capture->Count("SetStCd param err. ["), 2u);
  EXPECT_EQ(Rows().size(), 2u);

  // The policy of "S" holds the upload outside the error valid time; the row is still written.
  LoadSettings("<alert>" + Entry("1", 0, 1) + "</alert>",
               "<startTime>0</startTime><endTime>0</endTime>");
  // A device not seen before, so "X" counts as a change and adds the third row, while the number
  // of queued uploads stays at 2.
  manager->SetStatusCode("0103", "X", now, "Meter-B", "1");
  EXPECT_EQ(Rows().size(), 3u);
  EXPECT_EQ(services_.CountOf<StatusCodeManager::SendStatusLogRequest>(), 2u);
}

// ---- Error manager ----

TEST_F(ErrorPipelineTest, RefusingPolicyWritesTheRowAndQueuesNothing) {
  LoadSettings("<alert>" + Entry("2", 0, 0) + "</alert>");
  ErrorManager::GetInstance()->Report(
      {ErrorManager::EventKind::kDetect, TimeStamp(), "2", "0102", "E2", "d", "d", "PCS-A", "1"});
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0]->sent_);
  // The row is in the database although nothing was queued: the policy decides on sending, not on
  // recording.
  EXPECT_EQ(services_.Size(), 0u);

  // An allowed level queues its upload and its mail.
  ErrorManager::GetInstance()->Report(
      {ErrorManager::EventKind::kDetect, TimeStamp(), "1", "0102", "E1", "d", "d", "PCS-A", "1"});
  EXPECT_EQ(services_.CountOf<ErrorManager::SendErrorLogRequest>(), 1u);
  EXPECT_EQ(services_.CountOf<ErrorManager::SendSendLoggerAlertMailRequest>(), 1u);
}

TEST_F(ErrorPipelineTest, NotificationErrorsAreUploadedWhateverThePolicyAndNeverMailed) {
  LoadSettings("<alert>" + Entry("10", 0, 0) + "</alert>");
  ErrorManager::GetInstance()->Report({ErrorManager::EventKind::kDetectNotification, TimeStamp(),
                                       "10", "0001", "PLC1", "bridge", "", "PLC", "1"});
  // The upload is the only job in the queue, so together with the size of 1 this excludes a mail,
  // although the entry for "10" is disabled.
  EXPECT_EQ(services_.CountOf<ErrorManager::SendErrorLogRequest>(), 1u);
  EXPECT_EQ(services_.Size(), 1u);
  ASSERT_EQ(Rows().size(), 1u);
}

TEST_F(ErrorPipelineTest, ContactChangesWriteTheirRowsAndQueueOneUploadAndAMailEach) {
  ScopedLogCapture capture;
  // An empty list is accepted: both log lines appear, and neither an upload nor a mail is queued.
  ErrorManager::GetInstance()->InputContactChange({}, true);
  EXPECT_TRUE(capture->ContainsText("InputContactChange list size:0"));
  EXPECT_TRUE(capture->ContainsText("InputContactChange end list size:0"));
  EXPECT_EQ(services_.Size(), 0u);

  // The first contact is a power outage, stored as "ON-DOWN"; the second is a named contact that
  // went off, stored as "OFF" with its name as the error code.
  ErrorManager::ContactList list{std::make_shared<InputContactResult>(0, true, true),
                                 std::make_shared<InputContactResult>(2, false, "Door")};
  ErrorManager::GetInstance()->InputContactChange(list, true);
  // The upload carries the whole list in one job, while each contact has a mail of its own.
  EXPECT_EQ(services_.CountOf<ErrorManager::SendInputContactChangeRequest>(), 1u);
  EXPECT_EQ(services_.CountOf<ErrorManager::SendSendLoggerAlertMailRequest>(), 2u);
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->error_detail_, "ON-DOWN");
  EXPECT_EQ(rows[0]->physical_id_, "0");
  EXPECT_EQ(rows[1]->error_detail_, "OFF");
  EXPECT_EQ(rows[1]->error_code_, "Door");
  EXPECT_TRUE(capture->ContainsText("output ct chg [2-OFF]. err_cd:Door"));

  // The resend writes no rows again.
  ErrorManager::GetInstance()->InputContactChange(list, false);
  EXPECT_EQ(Rows().size(), 2u);
}

TEST_F(ErrorPipelineTest, AnalogErrorsAreCommunicationErrorsOfAnlg1) {
  ErrorManager::GetInstance()->SetAnalogError(true, "no signal");
  // The flag in LoggingManager follows the call in both directions, besides the row that each call
  // writes.
  EXPECT_TRUE(LoggingManager::GetInstance()->GetAnalogError());
  ErrorManager::GetInstance()->SetAnalogError(false, "back");
  EXPECT_FALSE(LoggingManager::GetInstance()->GetAnalogError());
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->error_level_, "7");
  EXPECT_EQ(rows[0]->physical_id_, "0000");
  EXPECT_EQ(rows[0]->error_code_, "8");
  EXPECT_EQ(rows[0]->device_name_, "anlg1");
  EXPECT_EQ(rows[0]->device_number_, "0");
  EXPECT_EQ(rows[1]->error_level_, "R7");
}

// `level` is what the caller passes, `row_level` what the database must hold. They differ for
// recoveries: "2" is stored as "R2", while the log line still shows level[2].
struct KindCase {
  const char* name;
  ErrorManager::EventKind kind;
  const char* level;
  const char* row_level;
  const char* line;
};
// Found by GoogleTest through argument-dependent lookup, so a failing case is printed by its name
// and not as raw bytes.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

// Inherits the whole fixture, so every parameter gets the same SetUp with a fresh database, clock
// and job list.
class ErrorKindTest : public ErrorPipelineTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(ErrorKindTest, EachKindWritesItsRowLevelAndLogLine) {
  const KindCase& c = GetParam();
  ScopedLogCapture capture;
  // The tab and the newline are there on purpose: the stored code must be "E5" and the log line
  // must end in "d", so the texts are cleaned for every kind in the table.
  ErrorManager::GetInstance()->Report(
      {c.kind, TimeStamp(), c.level, "0102", "E\t5", "d\n", "d", "PCS-A", "1"});
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->error_level_, c.row_level);
  EXPECT_EQ(rows[0]->error_code_, "E5");
  EXPECT_EQ(rows[0]->device_name_, "PCS-A");
  EXPECT_TRUE(capture->ContainsText(c.line)) << c.line;
}

// The kind decides the stored level, not the passed level alone: "7" stays "7" when detected and
// becomes "R7" when recovered. The names also form the test names, so they have to be unique and
// free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, ErrorKindTest,
    ::testing::Values(KindCase{"Detect", ErrorManager::EventKind::kDetect, "2", "2",
                               "[0102] Err detect. err level[2] err cd[E5] err det:d"},
                      KindCase{"RecoverOfLevelTwo", ErrorManager::EventKind::kRecover, "2", "R2",
                               "[0102] Err recover. err level[2] err cd[E5]"},
                      KindCase{"RecoverOfAnyOtherLevel", ErrorManager::EventKind::kRecover, "1",
                               "R1", "[0102] Err recover. err level[1] err cd[E5]"},
                      KindCase{"DetectCommunication", ErrorManager::EventKind::kDetectCommunication,
                               "7", "7", "[0102] Com err detect. err level[7] err cd[E5]"},
                      KindCase{"RecoverCommunication",
                               ErrorManager::EventKind::kRecoverCommunication, "7", "R7",
                               "[0102] Com err recover detect. err level[7] err cd[E5]"},
                      KindCase{"RecoverR9", ErrorManager::EventKind::kRecoverR9, "9", "R9",
                               "[0102] Err recover. err level[9] err cd[E5]"},
                      KindCase{"Notification", ErrorManager::EventKind::kDetectNotification, "10",
                               "10", "[0102] Err detect. err level[10] err cd[E5] err det:d"}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

TEST_F(ErrorPipelineTest, UnknownErrorRowsCarryNoDevice) {
  ScopedLogCapture capture;
  ErrorManager::GetInstance()->Report({ErrorManager::EventKind::kDetectUnknown, TimeStamp(), "1",
                                       "0102", "Unknown", "d", "d", "", ""});
  // Gives the two rows different times, so their order in the result is clear.
  Advance(1);
  // Here the caller passes the recovery level itself, and "R1" is stored and logged as given,
  // unlike kRecover, which derives it from the detected level.
  ErrorManager::GetInstance()->Report({ErrorManager::EventKind::kRecoverUnknown, TimeStamp(), "R1",
                                       "0102", "Unknown", "d", "d", "", ""});
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->device_name_, "");
  EXPECT_EQ(rows[1]->error_level_, "R1");
  EXPECT_TRUE(capture->ContainsText("[0102] Unknown err detect. err level[1] err cd[Unknown]"));
  EXPECT_TRUE(
      capture->ContainsText("[0102] Unknown err recover detect. err level[R1] err cd[Unknown]"));
}

// Control characters are removed, not replaced, and what remains is cut to 255 characters. Of an
// escape sequence only the escape byte goes, so "[31m" stays in the text.
TEST_F(ErrorPipelineTest, DeviceTextsLoseControlCharactersAndAreCapped) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::string jp = "停電";
  // The cap counts characters, not bytes. The multibyte input has 400 characters of 3 bytes; 127
  // pairs and one more character make 255, which is 765 bytes. The text with the zero byte is
  // given its length, as the literal would otherwise end there.
  const std::vector<Case> cases = {
      {"plain", "E-12", "E-12"},
      {"controls", std::string("a\nb\rc\x1b[31md\x7f"), "abc[31md"},
      {"nul", std::string("x\0y", 3), "xy"},
      {"long", std::string(300, 'z'), std::string(255, 'z')},
      {"multibyte kept whole",
       [&] {
         std::string s;
         for (int i = 0; i < 200; ++i) s += jp;
         return s;
       }(),
       [&] {
         std::string s;
         for (int i = 0; i < 127; ++i) s += jp;
         return s + "\xe5\x81\x9c";
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorManager::CleanText(c.in), c.out);
  }
  ScopedLogCapture capture;
  // The detail has 411 characters, 410 without the newline, and is cut to 255. It is plain ASCII,
  // so size() gives the same number.
  ErrorManager::GetInstance()->Report({ErrorManager::EventKind::kDetect, TimeStamp(), "1", "0102",
                                       "E\n1", "line1\nline2" + std::string(400, 'x'), "", "", ""});
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->error_code_, "E1");
  EXPECT_EQ(rows[0]->error_detail_.size(), 255u);
  EXPECT_EQ(rows[0]->error_detail_.find('\n'), std::string::npos);
  // The log gets the cleaned texts too, so a newline sent by a device cannot split the line in
  // two.
  EXPECT_TRUE(capture->ContainsText("err cd[E1] err det:line1line2xxx"));
}

// ---- System errors ----

TEST_F(ErrorPipelineTest, EachKindOfSystemErrorGivesOneRow) {
  // Connects the system error detection to the error manager; the rows checked below come from
  // that link.
  ErrorManager::InstallSystemErrorRaise();
  SystemErrorManager* errors = SystemErrorManager::GetInstance();
  errors->DetectDBError();
  // The second call for the same kind adds no row; a different kind still gets its own.
  // ResetForTest in SetUp makes each test start with no kind raised.
  errors->DetectDBError();
  errors->DetectFileOperationError();
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->error_level_, "8");
  EXPECT_EQ(rows[0]->physical_id_, "L-1");
  EXPECT_EQ(rows[0]->error_code_, "DBError");
  EXPECT_EQ(rows[1]->error_code_, "FileOperationError");
}

TEST_F(ErrorPipelineTest, ADatabaseErrorOfTheStatusLogItselfIsReportedOnce) {
  ErrorManager::InstallSystemErrorRaise();
  const std::string path = StatusLogDataBase::GetInstance()->GetTodayFilePath();
  // WriteFile takes a path below the root, so the root's prefix is cut off. The filler is no valid
  // database, so opening today's file fails.
  root_.root().WriteFile(path.substr(root_.root().path().size()), std::string(4096, 'x'));
  ScopedLogCapture capture;
  // The chain is: the row of "1" fails and raises DBError, which reports an "8"; the row of that
  // fails too, but the kind is already raised, so the chain ends. Hence two failed openings and
  // one detection.
  ErrorManager::GetInstance()->Report(
      {ErrorManager::EventKind::kDetect, TimeStamp(), "1", "0102", "E1", "", "", "", ""});
  // The failed row raised "DBError", whose own row failed as well: no further report.
  EXPECT_EQ(capture->Count("Detect DB err."), 1u);
  EXPECT_EQ(capture->Count("Init DBFl err. ["), 2u);
  EXPECT_TRUE(capture->ContainsText("Err detect. err level[8] err cd[DBError]"));
  // The jobs are queued all the same: the upload and mail of "1" and of the "8".
  EXPECT_EQ(services_.CountOf<ErrorManager::SendErrorLogRequest>(), 2u);
}

TEST_F(ErrorPipelineTest, AnEmptyLoggerIdTakesTheBoardSerial) {
  LoadSettings("", "", "");
  auto runner = std::make_shared<RecordingProcessRunner>();
  // The output ends in a newline, which must not reach the row: the physical id is expected to be
  // just "SERIAL-77".
  runner->SetResult("", 0, "SERIAL-77\n");
  // In place before the error is raised, so the serial comes from the recorded result and no real
  // process is started.
  ScopedProcessRunner scoped(runner);
  ErrorManager::InstallSystemErrorRaise();
  SystemErrorManager::GetInstance()->DetectAbnormalRestart();
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->physical_id_, "SERIAL-77");
  EXPECT_EQ(rows[0]->error_code_, "AbnormalRestart");
  // A single process run is enough for the report.
  ASSERT_EQ(runner->Calls().size(), 1u);
}

}  // namespace
}  // namespace velk
