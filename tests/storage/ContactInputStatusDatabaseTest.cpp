/*
 * Checks the store that holds, for each of nine contacts, the times of its last switch-on and
 * switch-off. The tests write through UpdateInfo or ClearAllData, then compare the rows from
 * GetStatusData as plain text. Calling UpdateStatusData is enough to create the file with its
 * empty rows. The database write switch is state shared between tests, so the fixture turns it on
 * again after each one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/FileUtil.h"
#include "core/TimeStamp.h"
#include "storage/ContactInputStatusDatabase.h"
#include "support/LogTestRoot.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

struct Row {
  std::string no;
  std::string on;
  std::string off;
  bool operator==(const Row& other) const {
    return no == other.no && on == other.on && off == other.off;
  }
};

// Copies the rows by value in the store's order; the tests rely on contact n being at index n - 1.
std::vector<Row> Rows(ContactInputStatusDatabase* store) {
  std::vector<Row> rows;
  for (const auto& row : store->GetStatusData()) {
    rows.push_back({row->no_, row->on_time_, row->off_time_});
  }
  return rows;
}

class ContactInputStatusDatabaseTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ends a test early, so a switch left off cannot make the writes of
  // later tests fail.
  void TearDown() override { FileUtil::GetInstance()->SetDbWriteEnable(true); }

  test::LogTestRoot root_;
  ContactInputStatusDatabase* store_ = ContactInputStatusDatabase::GetInstance();
};

TEST_F(ContactInputStatusDatabaseTest, NewFileHoldsNineEmptyContacts) {
  store_->UpdateStatusData();
  EXPECT_TRUE(fs::exists(store_->GetFilePath()));
  const auto rows = Rows(store_);
  ASSERT_EQ(rows.size(), 9u);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(rows[i], (Row{std::to_string(i + 1), "", ""}));
}

TEST_F(ContactInputStatusDatabaseTest, SwitchesAreRecordedAndClearedPerContact) {
  const auto on = TimeStamp::CreateFromDateTimeString("2024-05-01 10:00:00");
  const auto off = TimeStamp::CreateFromDateTimeString("2024-05-01 10:05:00");
  ASSERT_TRUE(store_->UpdateInfo(3, *on, true));
  EXPECT_EQ(Rows(store_)[2], (Row{"3", "2024-05-01 10:00:00", ""}));
  // A switch-off keeps the last switch-on; a switch-on empties the switch-off.
  ASSERT_TRUE(store_->UpdateInfo(3, *off, false));
  EXPECT_EQ(Rows(store_)[2], (Row{"3", "2024-05-01 10:00:00", "2024-05-01 10:05:00"}));
  ASSERT_TRUE(
      store_->UpdateInfo(3, *TimeStamp::CreateFromDateTimeString("2024-05-01 10:10:00"), true));
  EXPECT_EQ(Rows(store_)[2], (Row{"3", "2024-05-01 10:10:00", ""}));
  // A second contact gets a time, so the clearing below is checked on more than one row.
  ASSERT_TRUE(store_->UpdateInfo(1, *on, true));
  // A number outside 1 to 9 matches no row and changes nothing.
  EXPECT_TRUE(store_->UpdateInfo(12, *on, true));
  EXPECT_EQ(Rows(store_).size(), 9u);

  store_->ClearAllData();
  for (const Row& row : Rows(store_)) EXPECT_TRUE(row.on.empty() && row.off.empty()) << row.no;
}

TEST_F(ContactInputStatusDatabaseTest, WriteSwitchOffKeepsTheCachedRows) {
  const auto on = TimeStamp::CreateFromDateTimeString("2024-05-01 10:00:00");
  ASSERT_TRUE(store_->UpdateInfo(2, *on, true));
  FileUtil::GetInstance()->SetDbWriteEnable(false);
  EXPECT_FALSE(store_->UpdateInfo(2, *on, false));
  store_->ClearAllData();
  EXPECT_EQ(Rows(store_)[1], (Row{"2", "2024-05-01 10:00:00", ""}));
  FileUtil::GetInstance()->SetDbWriteEnable(true);
  // With writing allowed again the rows are the same after an update, so neither refused call took
  // effect later.
  store_->UpdateStatusData();
  EXPECT_EQ(Rows(store_)[1], (Row{"2", "2024-05-01 10:00:00", ""}));
}

}  // namespace
}  // namespace velk
