/*
 * Drives the board wrapper against the simulated library in builds that define VELK_BOARD_SIM; in
 * other builds no test is compiled here. The tests arm, clear or read contacts through the wrapper
 * singleton, then compare its return values with what the simulator holds and with the captured
 * log. Wrapper and simulator both outlive a single test, so the fixture resets the simulator and
 * reloads the wrapper before each one.
 */
#include <gtest/gtest.h>

#ifdef VELK_BOARD_SIM

#include <string>
#include <vector>

#include "board/CtifWrapper.h"
#include "core/LogFileOutput.h"
#include "core/LoggerLog.h"
#include "ctif_sim.h"
#include "settings/LoggerSettingXmlManager.h"
#include "support/LogTestRoot.h"

namespace velk {
namespace {

using test::LogTestRoot;

const char kTag[] = "CtifW";
const std::vector<uint8_t> kFrame = {0x01, 0x06, 0x00, 0x10, 0x00, 0x00, 0x88, 0x0f};

class CtifWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogFileOutput::SetStdoutEcho(false);
    ctif_sim_reset();
    wrapper_->ReloadForTest();
  }
  void TearDown() override {
    ctif_sim_reset();
    LogFileOutput::SetStdoutEcho(true);
  }

  // The value is stored before the reload so that the reload can pick it up. A failing ASSERT_TRUE
  // returns from this helper only, and the calling test goes on.
  void UseUprContact(const std::string& number) {
    ASSERT_TRUE(LoggerSettingXmlManager::GetInstance()->SetValue("UPRInputContactNumber", number));
    wrapper_->ReloadForTest();
  }
  bool Arm(int channel) { return wrapper_->SetFpgaCommand(channel, kFrame.data(), kFrame.size()); }
  // A zero or negative length from the simulator becomes an empty vector, so an unset slot and a
  // failed lookup look the same. Channels and slots are passed counting from 1.
  static std::vector<uint8_t> Slot(int channel, int slot) {
    std::vector<uint8_t> bytes(CTIF_SIM_MAX_FRAME);
    const int length = ctif_sim_get_unicast(channel, slot, bytes.data(), bytes.size());
    bytes.resize(length > 0 ? length : 0);
    return bytes;
  }

  LogTestRoot env_;
  ScopedLogCapture log_;
  CtifWrapper* wrapper_ = CtifWrapper::GetInstance();
};

TEST_F(CtifWrapperTest, TriggerIsTheConfiguredUprContact) {
  // The default contact number is 4.
  EXPECT_EQ(wrapper_->GetUprContactBits(), 8);
  struct Case {
    std::string number;
    uint32_t mask;
  };
  // Contacts 1 to 3 give the bit 1 << (n - 1), so "3" gives 4. From 4 upwards the mask stays 8,
  // which is why "7" and "8" match "4".
  const std::vector<Case> cases = {
      {"1", 1}, {"2", 2}, {"3", 4}, {"4", 8}, {"7", 8}, {"8", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("UPRInputContactNumber " + c.number);
    // Without this reset the trigger and frames of the previous case could satisfy the checks of
    // this one.
    ctif_sim_reset();
    log_->Clear();
    UseUprContact(c.number);
    ASSERT_TRUE(Arm(3));
    uint32_t trigger = 0;
    ASSERT_TRUE(ctif_sim_get_trigger(&trigger));
    EXPECT_EQ(trigger, c.mask);
    for (int slot = 1; slot <= CtifWrapper::kStopFrameSlots; ++slot) {
      EXPECT_EQ(Slot(3, slot), kFrame) << slot;
    }
    EXPECT_TRUE(log_->Contains(kLogLevelV, kTag, "[C3] SetFpgaCommand OK."));
  }
}

// LoggerSetting.xml keeps the number within 1..8; any other number gives the last contact too.
TEST_F(CtifWrapperTest, NumbersOutsideOneToThreeGiveTheFourthContact) {
  for (int number : {0, 4, 9, -1}) EXPECT_EQ(CtifWrapper::UprContactBitsFor(number), 8) << number;
}

TEST_F(CtifWrapperTest, LibraryFailuresWhileArmingStopAtOnce) {
  UseUprContact("3");
  struct Case {
    const char* function;
    int successes;
    int rc;
    std::string line;
    int slotsSet;
  };
  // The rows follow the arming order: port reset, frames, trigger. `successes` counts the calls
  // that still work, so 2 makes the third ctif_485_set_unicast fail with cnt:3 and two slots
  // filled. The trigger comes after all five frames, and its no:4 is the mask of contact 3, not
  // the contact number.
  const std::vector<Case> cases = {
      {"ctif_485_port_reset_stop_cmd", 0, 4, "[C2] ctif_485_port_reset_stop_cmd NG. ret:4", 0},
      {"ctif_485_set_unicast", 2, 7, "[C2] ctif_485_set_unicast NG. cnt:3 ret:7", 2},
      {"ctif_485_set_trigger", 0, -9, "[C2] ctif_485_set_trigger NG. no:4 ret:-9", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ctif_sim_reset();
    log_->Clear();
    ASSERT_EQ(ctif_sim_force_result_after(c.function, c.successes, c.rc), 0);
    EXPECT_FALSE(Arm(2));
    EXPECT_TRUE(log_->Contains(kLogLevelE, kTag, c.line));
    for (int slot = 1; slot <= CtifWrapper::kStopFrameSlots; ++slot) {
      // Frames written before the failure stay in place; with slotsSet 2, slots 1 and 2 hold bytes
      // and slot 3 onwards must be empty.
      EXPECT_EQ(Slot(2, slot).empty(), slot > c.slotsSet) << slot;
    }
    EXPECT_FALSE(log_->ContainsText("SetFpgaCommand OK."));
  }
}

TEST_F(CtifWrapperTest, EmptyFrameNeverReachesTheBoard) {
  ASSERT_TRUE(Arm(1));
  EXPECT_FALSE(wrapper_->SetFpgaCommand(1, nullptr, 4));
  EXPECT_FALSE(wrapper_->SetFpgaCommand(1, kFrame.data(), 0));
  EXPECT_TRUE(log_->Contains(kLogLevelE, kTag, "[C1] SetFpgaCommand frame invalid. len:0"));
  // The count is still that of the one valid Arm, so neither refused call got as far as setting a
  // frame.
  EXPECT_EQ(ctif_sim_call_count("ctif_485_set_unicast"), CtifWrapper::kStopFrameSlots);
  // A refused frame also leaves the channel disarmed: the frame from the earlier Arm is gone.
  EXPECT_TRUE(Slot(1, 1).empty());
}

TEST_F(CtifWrapperTest, ClearFpgaCommandDisarmsEveryChannel) {
  ASSERT_TRUE(Arm(1));
  ASSERT_TRUE(Arm(2));
  EXPECT_TRUE(wrapper_->ClearFpgaCommand());
  EXPECT_TRUE(log_->Contains(kLogLevelV, kTag, "ClearFpgaCommand OK."));
  EXPECT_TRUE(Slot(1, 1).empty());
  EXPECT_TRUE(Slot(2, 5).empty());

  ctif_sim_force_result("ctif_485_all_reset_stop_cmd", 2);
  EXPECT_FALSE(wrapper_->ClearFpgaCommand());
  EXPECT_TRUE(log_->Contains(kLogLevelE, kTag, "ctif_485_all_reset_stop_cmd NG."));
}

TEST_F(CtifWrapperTest, ClearingOneChannelKeepsTheOthersArmed) {
  ASSERT_TRUE(Arm(1));
  ASSERT_TRUE(Arm(2));
  EXPECT_TRUE(wrapper_->ClearFpgaCommand(1));
  EXPECT_TRUE(log_->Contains(kLogLevelV, kTag, "[C1] ClearFpgaCommand OK."));
  EXPECT_TRUE(Slot(1, 1).empty());
  EXPECT_FALSE(Slot(2, 5).empty());
  // The one-channel form has to use the port reset, because the all-channel call would disarm
  // channel 2 as well.
  EXPECT_EQ(ctif_sim_call_count("ctif_485_all_reset_stop_cmd"), 0);

  ctif_sim_force_result("ctif_485_port_reset_stop_cmd", 3);
  EXPECT_FALSE(wrapper_->ClearFpgaCommand(2));
  EXPECT_TRUE(log_->Contains(kLogLevelE, kTag, "[C2] ctif_485_port_reset_stop_cmd NG. ret:3"));
}

TEST_F(CtifWrapperTest, CurrentContactIsItsBitOfTheLibraryMask) {
  // Contacts 2, 4 and 5 on.
  ctif_sim_set_current_contact(0x1a);
  const std::vector<std::pair<int, bool>> cases = {
      {1, false},
      {2, true},
      {3, false},
      {4, true},
  };
  // Contact n is bit n - 1: 0x1a is 0x10 + 0x08 + 0x02, so 2 and 4 read true, 1 and 3 false.
  for (const auto& [number, on] : cases) EXPECT_EQ(wrapper_->GetCurrentContact(number), on);
  EXPECT_EQ(ctif_sim_call_count("ctif_get_current_contact"), 4);

  // Numbers outside 1..4 never reach the library.
  for (int number : {0, 5, -1, 32}) EXPECT_FALSE(wrapper_->GetCurrentContact(number)) << number;
  EXPECT_EQ(ctif_sim_call_count("ctif_get_current_contact"), 4);

  // Contact 2 is still on in the simulated mask, so the false below comes from the failed call: an
  // error reads as off.
  ctif_sim_force_result("ctif_get_current_contact", 1);
  EXPECT_FALSE(wrapper_->GetCurrentContact(2));
}

TEST_F(CtifWrapperTest, CurrentContactBitsAreTheWholeLibraryMask) {
  // Contacts 2, 4, 5 and 16 on: every contact, not only the first four.
  ctif_sim_set_current_contact(0x801a);
  uint32_t bits = 0;
  EXPECT_EQ(wrapper_->GetCurrentContactBits(&bits), 0);
  EXPECT_EQ(bits, 0x801au);

  // The library's nonzero result is handed back unchanged, so callers must test for 0 before using
  // the bits.
  ctif_sim_force_result("ctif_get_current_contact", 3);
  EXPECT_EQ(wrapper_->GetCurrentContactBits(&bits), 3);
}

}  // namespace
}  // namespace velk

#endif  // VELK_BOARD_SIM
