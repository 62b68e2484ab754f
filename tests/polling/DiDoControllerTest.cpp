// The contact inputs, driven through our contact library: change words in, contact changes,
// status-store updates and protective-relay events out.
#include <gtest/gtest.h>

#ifdef VELK_BOARD_SIM

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "batterycontrol/SelfConsumptionControl.h"
#include "core/Clock.h"
#include "core/LogFileOutput.h"
#include "core/LoggerLog.h"
#include "core/TimeStamp.h"
#include "ctif_sim.h"
#include "polling/DiDoController.h"
#include "polling/InputContactController.h"
#include "polling/VelkoLoggerStateManager.h"
#include "settings/GeneralTestSupport.h"
#include "settings/LoggerSettingXmlManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/XmlDataContactList.h"
#include "settings/XmlDataGeneral.h"
#include "storage/ContactInputStatusDatabase.h"
#include "storage/ORHistoryDatabase.h"
#include "support/LogTestRoot.h"
#include "support/SelfConsumptionPlant.h"

namespace velk {
namespace {

using test::LogTestRoot;
using test::XmlTreeFromText;

// `DiDoController` logs under this tag. The contact changes appear under the other one, which
// `Changes` uses to pick them out.
const char kTag[] = "DiDoCtl";
const char kContactTag[] = "DI/DO";
constexpr int64_t kStart = 1773136800;  // 2026-03-10 10:00:00 UTC
// Contacts 1 to 5 and 16 reported, 6 configured but not reported, 7 and up not configured.
const char kContacts[] =
    "<contactList><inputContact no=\"1\"><effective>0</effective></inputContact>"
    "<inputContact no=\"2\"><effective>0</effective></inputContact>"
    "<inputContact no=\"3\"><effective>0</effective></inputContact>"
    "<inputContact no=\"4\"><effective>0</effective></inputContact>"
    "<inputContact no=\"5\"><effective>0</effective></inputContact>"
    "<inputContact no=\"6\"><effective>1</effective></inputContact>"
    "<inputContact no=\"16\"><effective>0</effective></inputContact>"
    "<inputContact no=\"17\"><effective>0</effective></inputContact></contactList>";

// Change-word bits: contact n on, contact n off.
constexpr uint32_t On(int n) { return 1u << (n - 1); }
// The upper half of the word carries the offs: Off(1) is 0x00010000 and Off(4) is 0x00080000.
// Contacts run from 1 to 16, so Off(16) is the top bit, which the unsigned constant allows.
constexpr uint32_t Off(int n) { return 1u << (n + 15); }

// Replaces the list in the settings only. A controller that already exists takes it over when
// `UdInCt` is called.
void UseContacts(const std::string& text) {
  SystemSettingXmlManager::GetInstance()->SetContactList(
      XmlDataContactList::Parse(*XmlTreeFromText(text)));
}

// 0 off, 1 digital, 2 analog.
void UseSelfConsumption(int mode) {
  auto* settings = SystemSettingXmlManager::GetInstance();
  if (mode == 0) {
    // Mode 0 removes the general settings altogether instead of writing enabled="0".
    settings->SetGeneral(nullptr);
  } else {
    test::InstallSelfConsumptionPlant("<selfConsumptionControl enabled=\"" + std::to_string(mode) +
                                      "\"/>");
  }
  // The control object is a singleton that outlives the settings, so it has to read them again
  // after each change.
  SelfConsumptionControl::GetInstance()->UdSCSetting();
}

// Runs the controller on a simulated contact library and a clock that moves when told to. Most
// tests use `Feed`, which passes one entry through both ticks on the test's own thread; the tests
// near the end start the real threads and move the clock while they wait. Results are read from
// the log, the status store, the relay history and the shared reverse-flow state.
class DiDoControllerTest : public ::testing::Test {
 protected:
  // Clears the singletons and the library simulator, which outlive a test. No controller is made
  // here, because several tests first set a start failure or contacts that are already on.
  void SetUp() override {
    LogFileOutput::SetStdoutEcho(false);
    ctif_sim_reset();
    ORHistoryDatabase::GetInstance()->ResetForTest();
    UseContacts(kContacts);
    UseSelfConsumption(0);
    VelkoLoggerStateManager::GetInstance()->ClearBackwardFlow();
  }
  void TearDown() override {
    // The controller goes first, while the library and the settings it uses are still in place.
    controller_.reset();
    SystemSettingXmlManager::GetInstance()->SetContactList(nullptr);
    UseSelfConsumption(0);
    VelkoLoggerStateManager::GetInstance()->ClearBackwardFlow();
    ctif_sim_reset();
    LogFileOutput::SetStdoutEcho(true);
  }

  // Builds the controller and then drops what its construction logged, so later checks see only
  // what the test caused. A test of the construction messages needs its own capture.
  void Make() {
    controller_ = std::make_unique<DiDoController>();
    log_->Clear();
  }
  // Valid once the library has started; after a failed start there is no contact controller to
  // refer to.
  InputContactController& contacts() { return *controller_->GetContactController(); }

  // One queue entry: the library holds the words and calls back, then one check and one data
  // tick run.
  void Feed(const std::vector<uint32_t>& words) {
    // The words are all queued before the single callback, so they arrive as one entry. Two calls
    // of `Feed` give two entries, which matters because changes are judged per entry.
    for (uint32_t word : words) ctif_sim_queue_contact_word(word);
    ASSERT_EQ(ctif_sim_fire_callback(1), 0);
    // The check tick takes the words from the library, and the data tick after it works them off.
    // In the other order the entry would wait for the next data tick.
    ASSERT_TRUE(controller_->RunCheckTick());
    controller_->RunDataTick();
  }
  // Counts from `kStart`, not from the last call, and may go back: At(-11) is eleven seconds
  // before the start.
  void At(int64_t seconds) { clock_->SetWallSeconds(kStart + seconds); }
  // The threads wait for their due times on the installed clock: this waits for `condition`
  // while that clock runs on by `stepMs` at each look.
  bool WaitWhileTheClockRuns(const std::function<bool()>& condition, int64_t stepMs = 100) {
    // The condition is tested before the clock moves, so the clock stands still once it holds. The
    // surrounding wait runs on real time and ends a hopeless test.
    return LogTestRoot::WaitFor([&] {
      if (condition()) return true;
      clock_->AdvanceMillis(stepMs);
      return false;
    });
  }
  static std::string Time(int64_t seconds) {
    return TimeStamp(static_cast<std::time_t>(kStart + seconds)).ToString();
  }

  // The contact changes passed to the error manager, in order, as "<number>-<state>:<code>".
  std::vector<std::string> Changes() {
    std::vector<std::string> changes;
    const std::string head = "output ct chg [";
    for (const auto& line : log_->Lines()) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      if (line.tag != kContactTag || line.message.rfind(head, 0) != 0) continue;
      const std::string rest = line.message.substr(head.size());
      const auto close = rest.find("]. err_cd:");
      changes.push_back(rest.substr(0, close) + ":" + rest.substr(close + 10));
    }
    return changes;
  }
  // The relay events as "<type> <event time> <recovery time or -> <sent 0/1>", sorted.
  static std::vector<std::string> RelayEvents() {
    // An open event reads "3 <time> - 0": type 3, no recovery yet, not sent. Sorting the texts
    // frees the tests from the order in which the database returns its rows.
    ORHistoryDatabase::RowList rows;
    ORHistoryDatabase::GetInstance()->SelectOvgrRprHistory(rows);
    std::vector<std::string> events;
    for (const auto& row : rows) {
      events.push_back(std::to_string(row->error_type_) + " " + row->error_date_ + " " +
                       (row->recover_date_.empty() ? "-" : row->recover_date_) + " " +
                       (row->sent_ ? "1" : "0"));
    }
    std::sort(events.begin(), events.end());
    return events;
  }
  // The on and off time of a contact in the status store, "on|off".
  static std::string Status(int number) {
    auto* store = ContactInputStatusDatabase::GetInstance();
    // Refreshes the rows before they are read, so switches made by the last entry are included.
    store->UpdateStatusData();
    for (const auto& row : store->GetStatusData()) {
      if (row->no_ == std::to_string(number)) return row->on_time_ + "|" + row->off_time_;
    }
    // Tells a contact without a row from one that has a row but no times, which gives "|".
    return "none";
  }
  static int BackwardFlowState() {
    return VelkoLoggerStateManager::GetInstance()->GetBackwardFlowState();
  }

  LogTestRoot root_;
  // The clock counts in microseconds, hence the factor of a million on the start in seconds.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(kStart * 1000000);
  // Installed before the controller is made and removed after it is gone, so the controller never
  // runs on the system clock.
  ScopedClock scoped_clock_{clock_};
  ScopedLogCapture log_;
  std::unique_ptr<DiDoController> controller_;
};

TEST_F(DiDoControllerTest, WordsTurnAContactOnThenOff) {
  Make();
  ASSERT_TRUE(controller_->IsLibraryStarted());
  EXPECT_EQ(ctif_sim_start_mask(), 0xF000F);
  Feed({On(1)});
  EXPECT_TRUE(log_->Contains(kLogLevelI, kTag, "IN CHG [0x00000001] [1] [0]"));
  // Contact 1 carries no relay, so nothing follows the colon.
  EXPECT_EQ(Changes(), (std::vector<std::string>{"1-ON:"}));
  EXPECT_EQ(contacts().GetContactState(), On(1));

  At(5);
  Feed({Off(1)});
  EXPECT_TRUE(log_->Contains(kLogLevelI, kTag, "IN CHG [0x00010000] [1] [0]"));
  EXPECT_EQ(Changes(), (std::vector<std::string>{"1-ON:", "1-OFF:"}));
  EXPECT_EQ(contacts().GetContactState(), 0u);
  // The status store keeps both times side by side: on at second 0, off at second 5.
  EXPECT_EQ(Status(1), Time(0) + "|" + Time(5));
}

TEST_F(DiDoControllerTest, OnAndOffInOneWordEndsOffWithoutAChange) {
  Make();
  // The word is 0x00010001. The on bit is applied before the off bit, so the contact ends off, as
  // it began.
  Feed({On(1) | Off(1)});
  EXPECT_TRUE(Changes().empty());
  EXPECT_EQ(contacts().GetContactState(), 0u);
  // The store still sees both switches.
  EXPECT_EQ(Status(1), Time(0) + "|" + Time(0));
}

TEST_F(DiDoControllerTest, SeveralWordsOfOneEntryAreLoggedInOrder) {
  Make();
  Feed({On(1), On(3), Off(1)});
  // The brackets hold the word, the number of words in the entry and the word's index. The state
  // goes 0x1, 0x5, 0x4, which leaves contact 3 on.
  for (const char* line : {"IN CHG [0x00000001] [3] [0]", "IN CHG [0x00000004] [3] [1]",
                           "IN CHG [0x00010000] [3] [2]"}) {
    EXPECT_TRUE(log_->Contains(kLogLevelI, kTag, line)) << line;
  }
  // Changes are taken between the state before and after the whole entry.
  EXPECT_EQ(Changes(), (std::vector<std::string>{"3-ON:2"}));
  EXPECT_EQ(contacts().GetContactState(), On(3));
}

TEST_F(DiDoControllerTest, OnlyConfiguredReportedContactsGiveChanges) {
  Make();
  Feed({On(2) | On(6) | On(7) | On(16)});
  // Contact 2 carries the OVGR relay by default.
  EXPECT_EQ(Changes(), (std::vector<std::string>{"2-ON:1"}));
  // The state follows the bits of the word whatever the settings say. The settings decide what is
  // reported and what is stored.
  EXPECT_EQ(contacts().GetContactState(), On(2) | On(6) | On(7) | On(16));
  // Contact 6 is configured, so its switch is stored although it isn't reported; the missing off
  // time stays empty. Contact 7 isn't configured and keeps no time at all.
  EXPECT_EQ(Status(6), Time(0) + "|");
  EXPECT_EQ(Status(7), "|");

  // `effective` 0 makes contact 6 reported after a settings reload.
  UseContacts(
      "<contactList><inputContact no=\"6\"><effective>0</effective></inputContact>"
      "<inputContact no=\"16\"><effective>0</effective></inputContact></contactList>");
  // Without this call the controller would go on using the list it was built with.
  controller_->UdInCt();
  log_->Clear();
  At(1);
  Feed({Off(6) | Off(16)});
  // Contact 16 gives no change here either, though its `effective` is 0 in both lists.
  EXPECT_EQ(Changes(), (std::vector<std::string>{"6-OFF:"}));
  EXPECT_EQ(Status(6), Time(0) + "|" + Time(1));
}

TEST_F(DiDoControllerTest, ContactsAlreadyOnAtStartGiveNoChange) {
  // Must be set before the controller is made, which takes the current contacts as its starting
  // state.
  ctif_sim_set_current_contact(On(1) | On(5));
  Make();
  EXPECT_EQ(contacts().GetContactState(), On(1) | On(5));
  // The bit is already set, so before and after are equal and nothing is reported. The off of
  // contact 5 that follows does differ from the starting state.
  Feed({On(1)});
  EXPECT_TRUE(Changes().empty());
  Feed({Off(5)});
  EXPECT_EQ(Changes(), (std::vector<std::string>{"5-OFF:"}));
}

// Follows one UPR event through its life: closing the contact opens a history row, opening it
// fills in the recovery time. With digital self-consumption the UPR state is also passed on, and
// the opening, not the closing, flags reverse flow 3.
TEST_F(DiDoControllerTest, UprOnRecordsAnEventAndOffClosesItWithReverseFlow) {
  UseSelfConsumption(1);
  Make();
  Feed({On(4)});
  EXPECT_EQ(Changes(), (std::vector<std::string>{"4-ON:3"}));
  EXPECT_EQ(RelayEvents(), (std::vector<std::string>{"3 " + Time(0) + " - 0"}));
  EXPECT_TRUE(log_->Contains(kLogLevelD, kTag, "In Ct Detect Cloud snd"));
  EXPECT_TRUE(log_->Contains(kLogLevelE, kTag, "CHKLOG flag:1state:3"));
  EXPECT_TRUE(log_->Contains(kLogLevelE, kTag, "CHKLOG Changed return flag true"));
  EXPECT_EQ(contacts().GetRelayState(InputContactController::kRelayUpr), 1);
  EXPECT_TRUE(SelfConsumptionControl::GetInstance()->GetUprContactState());
  EXPECT_EQ(BackwardFlowState(), 0);

  At(7);
  Feed({Off(4)});
  EXPECT_EQ(RelayEvents(), (std::vector<std::string>{"3 " + Time(0) + " " + Time(7) + " 0"}));
  EXPECT_FALSE(SelfConsumptionControl::GetInstance()->GetUprContactState());
  // The flow is set both in the shared manager and in the controller, so each is checked.
  EXPECT_EQ(BackwardFlowState(), 3);
  EXPECT_EQ(controller_->GetBackwardFlowState(), 3);
  EXPECT_TRUE(log_->Contains(kLogLevelE, kTag, "CHKLOG DetectBackwardProc end state:3"));
}

// With self-consumption off the history is written just the same; what stays away is the reverse
// flow.
TEST_F(DiDoControllerTest, UprWithoutDigitalSelfConsumptionRecordsOnly) {
  Make();
  Feed({On(4)});
  At(2);
  Feed({Off(4)});
  EXPECT_EQ(RelayEvents(), (std::vector<std::string>{"3 " + Time(0) + " " + Time(2) + " 0"}));
  EXPECT_TRUE(
      log_->Contains(kLogLevelV, kTag, "OvgrUprRprContactInputChanged not digital setting."));
  EXPECT_EQ(BackwardFlowState(), 0);
  EXPECT_EQ(controller_->GetBackwardFlowState(), 0);
}

TEST_F(DiDoControllerTest, UprOffAndOnInOneEntryKeepsTheRelayStateButFlagsReverseFlow) {
  UseSelfConsumption(1);
  Make();
  Feed({On(4)});
  ASSERT_EQ(RelayEvents().size(), 1u);
  At(3);
  // The first closing logged a "CHKLOG flag:" line, which would spoil the check for its absence
  // below.
  log_->Clear();
  // Two words in one entry. The relay is compared before and after the entry and ends where it
  // began, while the switches inside the entry are examined one by one.
  Feed({Off(4), On(4)});
  // Back where it started: no UPR event, the open one stays open.
  EXPECT_EQ(RelayEvents(), (std::vector<std::string>{"3 " + Time(0) + " - 0"}));
  EXPECT_FALSE(log_->ContainsText("CHKLOG flag:"));
  EXPECT_TRUE(Changes().empty());
  // The opening in between still counts as a reverse flow.
  EXPECT_EQ(BackwardFlowState(), 3);
  EXPECT_TRUE(log_->Contains(kLogLevelD, "InCtCtl", "CheckUprSwitchStateIn UPR. OFF Num:4"));
  EXPECT_TRUE(log_->Contains(kLogLevelD, "InCtCtl", "CheckUprSwitchStateIn UPR. ON Num:4"));
}

TEST_F(DiDoControllerTest, UprNotSeenYetRecordsTheDetectionOfAnOffAndOnEntry) {
  ctif_sim_set_current_contact(On(4));
  Make();
  // A relay starts at -1, not seen yet, even when its contact is already on. The same off-and-on
  // entry that changes nothing in the test above therefore moves it from -1 to 1 here and opens an
  // event.
  ASSERT_EQ(contacts().GetRelayState(InputContactController::kRelayUpr), -1);
  Feed({Off(4), On(4)});
  EXPECT_EQ(contacts().GetRelayState(InputContactController::kRelayUpr), 1);
  EXPECT_EQ(RelayEvents(), (std::vector<std::string>{"3 " + Time(0) + " - 0"}));
}

TEST_F(DiDoControllerTest, ZeroWordFlagsReverseFlowOnlyWithDigitalSelfConsumption) {
  struct Case {
    int mode;
    int state;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 3}, Case{2, 0}}) {
    SCOPED_TRACE("self-consumption mode " + std::to_string(c.mode));
    UseSelfConsumption(c.mode);
    VelkoLoggerStateManager::GetInstance()->ClearBackwardFlow();
    Make();
    // A zero word switches no contact, so there is no change and no event. The reverse flow is
    // flagged all the same, but in mode 1 alone.
    Feed({0});
    EXPECT_EQ(BackwardFlowState(), c.state);
    EXPECT_TRUE(Changes().empty());
    EXPECT_TRUE(RelayEvents().empty());
    // Ends this controller before the next case. Otherwise `Make` would build the new one while
    // the old one still uses the library.
    controller_.reset();
  }
}

TEST_F(DiDoControllerTest, DetectionsOfOneSecondAreRecordedOneSecondApart) {
  Make();
  // Three entries at second 0: the first event and its recovery both take second 0, and the second
  // detection moves to second 1. Events of one type thus keep distinct times.
  Feed({On(2)});
  Feed({Off(2)});
  Feed({On(2)});
  // The recovery in the detection's second takes the detection time.
  EXPECT_EQ(RelayEvents(), (std::vector<std::string>{"1 " + Time(0) + " " + Time(0) + " 0",
                                                     "1 " + Time(1) + " - 0"}));
  EXPECT_TRUE(log_->Contains(kLogLevelD, kTag, " r_date type:1 adjust set e_date."));
  EXPECT_TRUE(log_->Contains(kLogLevelD, kTag, " e_date type:1 adjust +1 sec."));
  EXPECT_EQ(controller_->GetLastRelayEventTime(1), kStart + 1);
}

TEST_F(DiDoControllerTest, DetectionsFarOlderThanTheLastEventAreDropped) {
  Make();
  Feed({On(3)});  // RPR
  Feed({Off(3)});
  // Eleven seconds before the last event is too old, so the detection isn't stored.
  At(-11);
  log_->Clear();
  Feed({On(3)});
  EXPECT_TRUE(log_->Contains(kLogLevelW, kTag, "In Ct Detect DB not insert st:2"));
  // The history is still sent.
  EXPECT_TRUE(log_->Contains(kLogLevelD, kTag, "In Ct Detect Cloud snd"));
  EXPECT_EQ(RelayEvents(), (std::vector<std::string>{"2 " + Time(0) + " " + Time(0) + " 0"}));
  // The contact has to go off again, or the next on would be no switch.
  Feed({Off(3)});
  // Ten seconds back is the limit and still counts. The time can't lie before the last event, so
  // the new event is moved to one second after it.
  At(-10);
  Feed({On(3)});
  EXPECT_EQ(RelayEvents(), (std::vector<std::string>{"2 " + Time(0) + " " + Time(0) + " 0",
                                                     "2 " + Time(1) + " - 0"}));
}

// The constructor's failed start counts as the first call and the check tick's retry as the
// second. Until a start works there is no contact controller, and a settings update leaves just a
// log line.
TEST_F(DiDoControllerTest, LibraryStartingLateFollowsTheContactsFromThen) {
  ASSERT_EQ(ctif_sim_force_result("ctif_start", 5), 0);
  Make();
  EXPECT_FALSE(controller_->IsLibraryStarted());
  EXPECT_FALSE(controller_->HasContactController());
  controller_->UdInCt();
  EXPECT_TRUE(log_->Contains(kLogLevelF, kTag, "UdInCt ctif_st not start."));
  EXPECT_TRUE(controller_->RunCheckTick());
  EXPECT_EQ(ctif_sim_call_count("ctif_start"), 2);
  EXPECT_FALSE(controller_->IsLibraryStarted());

  ASSERT_EQ(ctif_sim_force_result("ctif_start", 0), 0);
  // The check tick that succeeds also creates the contact controller, so the next entry is handled
  // normally.
  EXPECT_TRUE(controller_->RunCheckTick());
  EXPECT_TRUE(controller_->IsLibraryStarted());
  ASSERT_TRUE(controller_->HasContactController());
  EXPECT_FALSE(log_->ContainsText("ci_controller null"));
  Feed({On(1)});
  EXPECT_EQ(Changes(), (std::vector<std::string>{"1-ON:"}));
}

TEST_F(DiDoControllerTest, ConstructionFailureIsLogged) {
  ASSERT_EQ(ctif_sim_force_result("ctif_start", 5), 0);
  // Opened before the controller is built, because the message comes from the constructor.
  ScopedLogCapture log;
  DiDoController controller;
  EXPECT_TRUE(log->Contains(kLogLevelF, kTag, "DiDoController ctif_start fail[5]"));
}

TEST_F(DiDoControllerTest, UnsentEventsAreSentAgainAfterSixHundredTicks) {
  Make();
  const auto runTicks = [this](int n) {
    for (int i = 0; i < n; ++i) controller_->RunDataTick();
  };
  // With an empty history the send falls due and finds nothing, so nothing is logged. These 601
  // ticks are one full round, which leaves the count at its start for the second half.
  runTicks(601);
  EXPECT_FALSE(log_->ContainsText("In Ct Detect Cloud snd"));

  auto row = std::make_shared<OvgrRprHistoryData>();
  row->error_date_ = Time(0);
  row->error_type_ = 1;
  // The row goes straight into the database, so no contact switch triggers a send of its own.
  ASSERT_TRUE(ORHistoryDatabase::GetInstance()->InsertOvgrRprHistory({row}));
  // The 600 ticks are counted without sending, and the one after them sends.
  runTicks(600);
  EXPECT_FALSE(log_->ContainsText("In Ct Detect Cloud snd"));
  runTicks(1);
  EXPECT_EQ(log_->Count("In Ct Detect Cloud snd"), 1u);
}

TEST_F(DiDoControllerTest, AnalogRelaySwitchesAreRecordedAtTheCurrentTime) {
  UseSelfConsumption(2);
  Make();
  // Analog switches come in through this call instead of the library's words, so the queue and
  // both ticks play no part. The event takes the clock's current time.
  controller_->OvgrUprRprContactChanged(true, 3);
  EXPECT_EQ(RelayEvents(), (std::vector<std::string>{"3 " + Time(0) + " - 0"}));
  EXPECT_TRUE(SelfConsumptionControl::GetInstance()->GetUprContactState());
  EXPECT_TRUE(log_->Contains(kLogLevelE, kTag, "CHKLOG Changed return flag true"));
  EXPECT_EQ(BackwardFlowState(), 0);

  At(2);
  controller_->OvgrUprRprContactChanged(false, 3);
  EXPECT_EQ(RelayEvents(), (std::vector<std::string>{"3 " + Time(0) + " " + Time(2) + " 0"}));
  EXPECT_EQ(BackwardFlowState(), 3);

  // Cleared so that a flow set by the next two calls would show. An OVGR opening sets none, and
  // kind 7 is refused; neither adds a history row.
  VelkoLoggerStateManager::GetInstance()->ClearBackwardFlow();
  controller_->OvgrUprRprContactChanged(false, 1);
  controller_->OvgrUprRprContactChanged(true, 7);
  EXPECT_EQ(BackwardFlowState(), 0);
  EXPECT_EQ(RelayEvents().size(), 1u);
  EXPECT_TRUE(log_->Contains(kLogLevelE, kTag, "OvgrUprRprContactChanged invalid kind:7"));
}

TEST_F(DiDoControllerTest, TimersFollowTheLibraryUntilStopped) {
  Make();
  controller_->StartTimers();
  // The second start must change nothing: the change below has to be reported once, not twice.
  controller_->StartTimers();
  ctif_sim_queue_contact_word(On(1));
  ASSERT_EQ(ctif_sim_fire_callback(1), 0);
  EXPECT_TRUE(WaitWhileTheClockRuns([this] { return Changes().size() == 1; }));
  EXPECT_EQ(Changes(), (std::vector<std::string>{"1-ON:"}));
  controller_->Stop();
  EXPECT_FALSE(ctif_sim_is_started());
  EXPECT_FALSE(ctif_sim_has_callback());
  controller_->Stop();
  // The second stop must not reach the library again.
  EXPECT_EQ(ctif_sim_call_count("ctif_stop"), 1);
}

// The threads sleep between changes: each notice wakes the check thread, each entry the data
// thread, however many came before. Only the data thread's first pass waits for the clock.
TEST_F(DiDoControllerTest, ThreadsTakeEachChangeWhenItComes) {
  Make();
  controller_->StartTimers();
  const std::vector<uint32_t> words = {On(1), On(5), Off(1), Off(5)};
  for (size_t i = 0; i < words.size(); ++i) {
    ctif_sim_queue_contact_word(words[i]);
    ASSERT_EQ(ctif_sim_fire_callback(1), 0);
    const auto taken = [&] { return Changes().size() == i + 1; };
    // After the first change the clock stands still, so a thread that waited for its next due time
    // instead of a notice would fail here.
    ASSERT_TRUE(i == 0 ? WaitWhileTheClockRuns(taken) : LogTestRoot::WaitFor(taken)) << i;
  }
  EXPECT_EQ(Changes(), (std::vector<std::string>{"1-ON:", "5-ON:", "1-OFF:", "5-OFF:"}));
  // A notice with nothing waiting reads the library and queues nothing.
  ASSERT_EQ(ctif_sim_fire_callback(1), 0);
  // One size query for each of the four notices with words and one for the empty notice make five.
  ASSERT_TRUE(LogTestRoot::WaitFor([] { return ctif_sim_call_count("ctif_contact_size") == 5; }));
  controller_->Stop();
  EXPECT_EQ(Changes().size(), 4u);
  EXPECT_FALSE(ctif_sim_is_started());
}

TEST_F(DiDoControllerTest, CheckThreadRetriesTheStartUntilTheLibraryStarts) {
  ASSERT_EQ(ctif_sim_force_result("ctif_start", 5), 0);
  Make();
  controller_->StartTimers();
  // One try comes from the constructor, so three tries show that the thread has retried at least
  // twice.
  ASSERT_TRUE(WaitWhileTheClockRuns([] { return ctif_sim_call_count("ctif_start") >= 3; }));
  EXPECT_FALSE(controller_->IsLibraryStarted());
  ASSERT_EQ(ctif_sim_force_result("ctif_start", 0), 0);
  ASSERT_TRUE(WaitWhileTheClockRuns([this] { return controller_->IsLibraryStarted(); }));
  EXPECT_TRUE(log_->Contains(kLogLevelI, kTag, "OnCheckTimer ctif_start ok."));
  // Started: no more tries, and changes are followed.
  const int tries = ctif_sim_call_count("ctif_start");
  ctif_sim_queue_contact_word(On(5));
  ASSERT_EQ(ctif_sim_fire_callback(1), 0);
  ASSERT_TRUE(WaitWhileTheClockRuns([this] { return Changes().size() == 1; }));
  EXPECT_EQ(Changes(), (std::vector<std::string>{"5-ON:"}));
  EXPECT_EQ(ctif_sim_call_count("ctif_start"), tries);
  controller_->Stop();
}

TEST_F(DiDoControllerTest, StopEndsThreadsThatWaitForTheNextStartTry) {
  ASSERT_EQ(ctif_sim_force_result("ctif_start", 5), 0);
  Make();
  controller_->StartTimers();
  ASSERT_TRUE(WaitWhileTheClockRuns([] { return ctif_sim_call_count("ctif_start") >= 2; }));
  // The clock no longer moves, so the stop itself has to wake a thread that is waiting for its
  // next try.
  controller_->Stop();
  const int tries = ctif_sim_call_count("ctif_start");
  // A try would now succeed, so the library staying stopped shows that none was made.
  ASSERT_EQ(ctif_sim_force_result("ctif_start", 0), 0);
  // Threads started again after a stop wait for work as before; the stopped library is not
  // tried again.
  controller_->StartTimers();
  controller_->Stop();
  EXPECT_EQ(ctif_sim_call_count("ctif_start"), tries);
  EXPECT_FALSE(controller_->IsLibraryStarted());
}

// With no contact change at all the data thread still wakes when the history send falls due.
TEST_F(DiDoControllerTest, HistorySendFallsDueOnTheDataThreadWithoutAnEntry) {
  Make();
  auto row = std::make_shared<OvgrRprHistoryData>();
  row->error_date_ = Time(0);
  row->error_type_ = 2;
  ASSERT_TRUE(ORHistoryDatabase::GetInstance()->InsertOvgrRprHistory({row}));
  // 599 ticks counted: the first pass counts the 600th, the tick after it sends.
  for (int i = 0; i < DiDoController::kHistorySendTicks - 1; ++i) controller_->RunDataTick();
  controller_->StartTimers();
  ASSERT_TRUE(WaitWhileTheClockRuns([this] { return log_->Count("In Ct Detect Cloud snd") == 1; }));
  controller_->Stop();
  EXPECT_EQ(log_->Count("In Ct Detect Cloud snd"), 1u);
}

// The history send falls due a minute after the first pass on the installed clock, which here
// covers that minute in a second or two of real time.
TEST_F(DiDoControllerTest, HistorySendFallsDueOnTheInstalledClock) {
  Make();
  auto row = std::make_shared<OvgrRprHistoryData>();
  row->error_date_ = Time(0);
  row->error_type_ = 2;
  ASSERT_TRUE(ORHistoryDatabase::GetInstance()->InsertOvgrRprHistory({row}));
  // Read before the threads start, so the measured span includes the wait for the first pass.
  const int64_t started = clock_->MonotonicMicros();
  controller_->StartTimers();
  ASSERT_TRUE(
      WaitWhileTheClockRuns([this] { return log_->Count("In Ct Detect Cloud snd") == 1; }, 1000));
  controller_->Stop();
  EXPECT_EQ(log_->Count("In Ct Detect Cloud snd"), 1u);
  // Not before the first pass (150 ms) and 600 ticks of 100 ms.
  EXPECT_GE(clock_->MonotonicMicros() - started, 60150000);
}

TEST(InputContactControllerTest, DuplicateRelayContactsAreDropped) {
  struct Case {
    std::string ovgr, upr, rpr;
    // Indexes count from 0, so contact "2" is index 1; -1 marks a relay that was dropped.
    int ovgrIndex, uprIndex, rprIndex;
    std::string warning;
  };
  // On a clash OVGR wins over both others and RPR wins over UPR. With 5, 5 and 5 OVGR keeps index
  // 4 and the other two are dropped.
  const std::vector<Case> cases = {
      {"2", "4", "3", 1, 3, 2, ""},
      {"2", "2", "3", 1, -1, 2, "OVGR ct in no and UPR ct in no are duplication."},
      {"2", "3", "3", 1, -1, 2, "UPR ct in no and RPR ct in no are duplication."},
      {"2", "4", "2", 1, 3, -1, "OVGR ct in no and RPR ct in no are duplication."},
      {"5", "5", "5", 4, -1, -1, "OVGR ct in no and RPR ct in no are duplication."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ovgr + "/" + c.upr + "/" + c.rpr);
    // The contact numbers come from the logger settings, so these must be in place before the
    // controller is constructed.
    LogTestRoot root({{"OVGRInputContactNumber", c.ovgr},
                      {"UPRInputContactNumber", c.upr},
                      {"RPRInputContactNumber", c.rpr}});
    ScopedLogCapture log;
    InputContactController controller;
    EXPECT_EQ(controller.GetRelayContact(InputContactController::kRelayOvgr), c.ovgrIndex);
    EXPECT_EQ(controller.GetRelayContact(InputContactController::kRelayUpr), c.uprIndex);
    EXPECT_EQ(controller.GetRelayContact(InputContactController::kRelayRpr), c.rprIndex);
    size_t warnings = 0;
    // The comparison adds 1 for each warning line, so a case without a clash can demand exactly
    // none.
    for (const auto& line : log->Lines()) warnings += line.level == kLogLevelW;
    if (c.warning.empty()) {
      EXPECT_EQ(warnings, 0u);
    } else {
      EXPECT_TRUE(log->Contains(kLogLevelW, "InCtCtl", c.warning));
    }
    // Each relay contact answers its code, any other contact none.
    for (int index = 0; index < InputContactController::kContactCount; ++index) {
      // The codes are 1 for OVGR, 2 for RPR and 3 for UPR. A dropped relay has index -1, which no
      // contact equals, so its code is never given.
      const std::string expected = index == c.ovgrIndex  ? "1"
                                   : index == c.rprIndex ? "2"
                                   : index == c.uprIndex ? "3"
                                                         : "";
      EXPECT_EQ(controller.GetErrorCode(index), expected) << index;
    }
    for (int kind : {1, 2, 3}) EXPECT_EQ(controller.GetRelayState(kind), -1);
  }
}

TEST(InputContactControllerTest, AnswersTheDeviceInterfacesWithTheirDefaults) {
  LogTestRoot root;
  InputContactController controller;
  // The calls go through the interface references, the way code that knows nothing of contacts
  // would make them.
  ErrorInformationInterface& errors = controller;
  EXPECT_EQ(errors.GetErrorPhysicalId(), "");
  EXPECT_EQ(errors.GetErrorWaitingTime(), 0);
  EXPECT_TRUE(errors.IsErrorNotifyTime());
  EXPECT_EQ(errors.GetErrorTime(), nullptr);
  DeviceOperationInterface& device = controller;
  EXPECT_EQ(device.GetDeviceOperation(), nullptr);
  // Without a controller only the state moves.
  controller.NotifyInputContactChange({On(1)}, nullptr);
  EXPECT_EQ(controller.GetContactState(), On(1));
}

}  // namespace
}  // namespace velk

#endif  // VELK_BOARD_SIM
