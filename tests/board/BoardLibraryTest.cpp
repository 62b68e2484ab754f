/*
 * Tests the simulated contact library (ctif) and analog library (angif) directly, without the
 * wrappers that use them. Contact changes enter through a file under the test root or straight
 * into the queue, are announced through a callback and are then taken out as change words. The
 * analog part checks where the value comes from and which stop frame arguments are refused. Both
 * libraries keep their state for the whole process, so the fixtures reset them before and after
 * each test.
 */
#include <gtest/gtest.h>

#ifdef VELK_BOARD_SIM

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "angif.h"
#include "angif_sim.h"
#include "ctif.h"
#include "ctif_sim.h"
#include "support/LogTestRoot.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

using test::LogTestRoot;

// Looks a symbol up in a library opened by path or name; false when the library is missing.
bool HasSymbol(const std::string& library, const char* symbol, bool* found) {
  // RTLD_LOCAL keeps the opened library's symbols from serving later lookups elsewhere, which
  // matters as several variants with the same function names are opened in turn.
  void* handle = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) return false;
  *found = ::dlsym(handle, symbol) != nullptr;
  ::dlclose(handle);
  // True means only that the library opened; whether it has the symbol is in found, which stays
  // untouched when opening fails.
  return true;
}

TEST(BoardLibraryTest, OnlyTheOldContactLibraryLacksTheCurrentContactFunction) {
  bool found = false;
  // The daemon looks the library up by name; its run path must lead to our stand-in.
  ASSERT_TRUE(HasSymbol("libctif.so", "ctif_get_current_contact", &found)) << ::dlerror();
  EXPECT_TRUE(found);
  ASSERT_TRUE(HasSymbol(VELK_CTIF_PATH, "ctif_get_current_contact", &found)) << ::dlerror();
  EXPECT_TRUE(found);
  ASSERT_TRUE(HasSymbol(VELK_CTIF_NOCURRENT_PATH, "ctif_get_current_contact", &found))
      << ::dlerror();
  EXPECT_FALSE(found);
  // Finding ctif_start here shows that the library lacks the one function, not that symbol lookup
  // fails in general.
  ASSERT_TRUE(HasSymbol(VELK_CTIF_NOCURRENT_PATH, "ctif_start", &found));
  EXPECT_TRUE(found);
}

class ContactLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctif_sim_reset();
    notified_ = 0;
  }
  void TearDown() override { ctif_sim_reset(); }

  // Adds the value it is given instead of counting calls. The file watcher passes 1 each time, so
  // there the sum equals the number of notifications.
  static void OnNotify(int value) { notified_ += value; }

  test::TempRoot root_;
  // Static because the library takes a plain function pointer with no context argument, and atomic
  // because the watcher notifies while the test thread is polling.
  static std::atomic<int> notified_;
};

std::atomic<int> ContactLibraryTest::notified_{0};

TEST_F(ContactLibraryTest, ContactFileChangesBecomeChangeWords) {
  root_.WriteFile("/run/board/contacts", "0x5\n");
  // Set before the start so that the notification for contacts already on is not missed.
  ASSERT_EQ(ctif_set_callback(&OnNotify), 0);
  ASSERT_EQ(ctif_start(0xF000F), 0);
  EXPECT_EQ(ctif_sim_start_mask(), 0xF000F);
  // Contacts already on at start are reported as going on.
  ASSERT_TRUE(LogTestRoot::WaitFor([] { return notified_ >= 1; }));
  ASSERT_EQ(ctif_contact_size(), 1);
  EXPECT_EQ(ctif_get_contact(), 0x5u);

  root_.WriteFile("/run/board/contacts", "12");
  ASSERT_TRUE(LogTestRoot::WaitFor([] { return notified_ >= 2; }));
  ASSERT_EQ(ctif_contact_size(), 1);
  // Contact 4 on, contact 1 off.
  EXPECT_EQ(ctif_get_contact(), 0x8u | (0x1u << 16));
  uint32_t mask = 0;
  // This gives the present state as a plain mask, not a change, and takes no word from the queue.
  ASSERT_EQ(ctif_get_current_contact(&mask), 0);
  EXPECT_EQ(mask, 12u);

  // A file that holds no number changes nothing.
  root_.WriteFile("/run/board/contacts", "on");
  ASSERT_EQ(ctif_stop(), 0);
  EXPECT_EQ(ctif_contact_size(), 0);
  EXPECT_EQ(notified_, 2);
  EXPECT_FALSE(ctif_sim_is_started());
}

// The watcher sleeps until the file changes: also when its directory, or the one above it, is
// made only after the start, and when the file is replaced by a rename.
TEST_F(ContactLibraryTest, ContactFileInDirectoriesMadeAfterTheStart) {
  ASSERT_EQ(ctif_set_callback(&OnNotify), 0);
  ASSERT_EQ(ctif_start(0xF000F), 0);
  root_.WriteFile("/run/board/contacts", "0x3");
  ASSERT_TRUE(LogTestRoot::WaitFor([] { return notified_ >= 1; }));
  ASSERT_EQ(ctif_contact_size(), 1);
  EXPECT_EQ(ctif_get_contact(), 0x3u);

  const std::string staged = root_.WriteFile("/run/board/contacts.new", "0x1");
  // The rename puts a different file under the watched name, so a watch tied to the old file alone
  // would miss it.
  ASSERT_EQ(std::rename(staged.c_str(), (root_.path() + "/run/board/contacts").c_str()), 0);
  ASSERT_TRUE(LogTestRoot::WaitFor([] { return notified_ >= 2; }));
  ASSERT_EQ(ctif_contact_size(), 1);
  // From 0x3 to 0x1 only contact 2 goes off, so its bit 0x2 stands in the high half and the low
  // half is empty.
  EXPECT_EQ(ctif_get_contact(), 0x2u << 16);
  ASSERT_EQ(ctif_stop(), 0);
  EXPECT_EQ(notified_, 2);
}

TEST_F(ContactLibraryTest, QueuedWordsComeOutOldestFirst) {
  EXPECT_EQ(ctif_sim_fire_callback(1), -1);
  ASSERT_EQ(ctif_set_callback(&OnNotify), 0);
  ctif_sim_queue_contact_word(0x10001);
  ctif_sim_queue_contact_word(0);
  ASSERT_EQ(ctif_sim_fire_callback(3), 0);
  // The sum is just the fired 3: queuing a word does not call the callback by itself.
  EXPECT_EQ(notified_, 3);
  ASSERT_EQ(ctif_contact_size(), 2);
  EXPECT_EQ(ctif_get_contact(), 0x10001u);
  // A zero word is a real entry. Only the size tells it from an empty queue, so check the size
  // before taking a word.
  EXPECT_EQ(ctif_get_contact(), 0u);
  EXPECT_EQ(ctif_contact_size(), 0);
  ASSERT_EQ(ctif_remove_callback(), 0);
  EXPECT_EQ(ctif_sim_fire_callback(1), -1);

  // A full queue drops its oldest word.
  for (uint32_t i = 0; i < CTIF_SIM_QUEUE_CAPACITY + 2; ++i) ctif_sim_queue_contact_word(i);
  EXPECT_EQ(ctif_contact_size(), CTIF_SIM_QUEUE_CAPACITY);
  // Two words more than fit push out 0 and 1, which leaves 2 as the oldest.
  EXPECT_EQ(ctif_get_contact(), 2u);
}

TEST_F(ContactLibraryTest, ForcedResultsAndBadArguments) {
  // One call succeeds before the code 5 applies, so the first start works and the second fails.
  ASSERT_EQ(ctif_sim_force_result_after("ctif_start", 1, 5), 0);
  EXPECT_EQ(ctif_start(1), 0);
  EXPECT_EQ(ctif_stop(), 0);
  EXPECT_EQ(ctif_start(1), 5);
  EXPECT_FALSE(ctif_sim_is_started());
  // Forcing 0 lifts the failure. The failed start is counted as well, hence three calls below.
  ASSERT_EQ(ctif_sim_force_result("ctif_start", 0), 0);
  EXPECT_EQ(ctif_start(1), 0);
  EXPECT_EQ(ctif_sim_call_count("ctif_start"), 3);
  EXPECT_EQ(ctif_sim_force_result("ctif_get_contact", 1), -1);
  EXPECT_EQ(ctif_sim_force_result("no_such_function", 1), -1);

  const uint8_t frame[] = {1, 2, 3};
  // Ports and slots are numbered from 1: 0 and one past the maximum are refused, while the last
  // accepted call uses both maxima.
  EXPECT_NE(ctif_485_set_unicast(0, 1, 3, frame), 0);
  EXPECT_NE(ctif_485_set_unicast(CTIF_SIM_MAX_PORT + 1, 1, 3, frame), 0);
  EXPECT_NE(ctif_485_set_unicast(1, 0, 3, frame), 0);
  EXPECT_NE(ctif_485_set_unicast(1, CTIF_SIM_SLOTS + 1, 3, frame), 0);
  EXPECT_NE(ctif_485_set_unicast(1, 1, 3, nullptr), 0);
  EXPECT_NE(ctif_485_set_unicast(1, 1, CTIF_SIM_MAX_FRAME + 1, frame), 0);
  EXPECT_NE(ctif_485_port_reset_stop_cmd(0), 0);
  EXPECT_NE(ctif_get_current_contact(nullptr), 0);
  EXPECT_EQ(ctif_485_set_unicast(CTIF_SIM_MAX_PORT, CTIF_SIM_SLOTS, 3, frame), 0);
  // A null buffer of size 0 is allowed and asks only for the stored length.
  EXPECT_EQ(ctif_sim_get_unicast(CTIF_SIM_MAX_PORT, CTIF_SIM_SLOTS, nullptr, 0), 3);
}

class AnalogLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { angif_sim_reset(); }
  void TearDown() override { angif_sim_reset(); }
  test::TempRoot root_;
};

TEST_F(AnalogLibraryTest, ValueComesFromTheControlApiBeforeTheSampleFile) {
  EXPECT_EQ(angif_get_value(), 0);
  root_.WriteFile("/run/board/analog_value", "0x800");
  ASSERT_EQ(angif_start(), 0);
  EXPECT_EQ(angif_get_value(), 2048);
  // A file that holds no number in 32 bits keeps the last value.
  root_.WriteFile("/run/board/analog_value", "12 volts");
  EXPECT_EQ(angif_get_value(), 2048);
  // Larger than 2147483647, so it is ignored whole instead of being cut to 32 bits.
  root_.WriteFile("/run/board/analog_value", "99999999999");
  EXPECT_EQ(angif_get_value(), 2048);
  angif_sim_set_value(-5);
  // The sample file still exists, yet the value set through the simulator wins.
  EXPECT_EQ(angif_get_value(), -5);
  EXPECT_EQ(angif_stop(), 0);
}

TEST_F(AnalogLibraryTest, BadStopFrameArgumentsAreRefused) {
  const uint8_t frame[] = {1, 2};
  EXPECT_NE(angif_485_set_unicast(0, 1, 2, frame), 0);
  EXPECT_NE(angif_485_set_unicast(1, 6, 2, frame), 0);
  EXPECT_NE(angif_485_set_unicast(1, 1, -1, frame), 0);
  EXPECT_NE(angif_485_set_unicast(1, 1, 2, nullptr), 0);
  EXPECT_NE(angif_485_port_reset_stop_cmd(ANGIF_SIM_MAX_PORT + 1), 0);
  // A valid but unset slot has length 0, while a port out of range gives -1, so the two can be
  // told apart.
  EXPECT_EQ(angif_sim_get_unicast(1, 1, nullptr, 0), 0);
  EXPECT_EQ(angif_sim_get_unicast(0, 1, nullptr, 0), -1);
  EXPECT_EQ(angif_sim_fire_upr(1), -1);
}

}  // namespace
}  // namespace velk

#endif  // VELK_BOARD_SIM
