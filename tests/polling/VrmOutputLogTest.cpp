// The VRM value log: new VRM values of the configured devices written as small CSV files, with
// the oldest files removed beyond the configured number.

#include <Poco/Event.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/Channel.h"
#include "core/Clock.h"
#include "core/LoggerLog.h"
#include "core/Request.h"
#include "devicedef/MeasurementDevice.h"
#include "devicedef/MeasurementValue.h"
#include "polling/MeasurementValueManager.h"
#include "polling/VrmOutputLog.h"
#include "settings/GeneralTestSupport.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/VrmSettingXmlManager.h"
#include "support/ScopedTimeZone.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

const char kTag[] = "VrmOtLog";
// This path and the log folder are absolute, but the tests place both below the temporary root.
const std::string kSettingPath = "/usr/local/etc/tovvrm/VrmSetting.xml";
const std::string kFolder = "/dev/shm/vrm";

using test::ScopedTimeZone;

// Two value ids are listed, both for branch 01. Their order here is the order of the lines in a
// log file, and 101100 is left out so that the tests can show it being ignored.
std::string VrmSetting(int maxNumberOfLog) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<vrmSetting><loggingDirectory>" + kFolder +
         "</loggingDirectory><maxNumberOfLog>" + std::to_string(maxNumberOfLog) +
         "</maxNumberOfLog><logItem>"
         "<itemNo no=\"1\"><valueId>111202</valueId><branchNo>01</branchNo></itemNo>"
         "<itemNo no=\"2\"><valueId>114202</valueId><branchNo>01</branchNo></itemNo>"
         "</logItem></vrmSetting>\n";
}

std::string Address(int no, const std::string& name) {
  return "<address no=\"" + std::to_string(no) + "\"><deviceId>" + std::to_string(no) +
         "</deviceId><deviceName>" + name + "</deviceName><type>PCS</type></address>";
}

// Three devices: channel 1 addresses 1 and 2, channel 2 address 1.
std::string Plant() {
  return "<logger><channelList>"
         "<channel no=\"1\"><addressList>" +
         Address(1, "PCS-1") + Address(2, "PCS-2") +
         "</addressList></channel>"
         "<channel no=\"2\"><addressList>" +
         Address(1, "PCS-3") + "</addressList></channel></channelList></logger>";
}

// 2024-02-01 23:59:59 in Japan.
constexpr int64_t kNowSeconds = 1706799599;
// The local time is one second before midnight, so a step of 1000 ms leads to 20240202000000 and
// changes the date in the file name as well.
const char kNowStamp[] = "20240201235959";

class VrmOutputLogTest : public ::testing::Test {
 protected:
  void SetUp() override { Configure(10); }

  // Installs the settings and a fresh store with the three devices and their values.
  void Configure(int maxNumberOfLog) {
    // The file has to be written before the reload reads it. The store is emptied before the
    // devices are registered, since ValuesStayPendingUntilAFileHoldsThem configures a second time
    // and would otherwise keep the devices of the first.
    root_.WriteFile(kSettingPath, VrmSetting(maxNumberOfLog));
    VrmSettingXmlManager::GetInstance()->ReloadForTest();
    ASSERT_TRUE(VrmSettingXmlManager::GetInstance()->IsEnabled());
    ASSERT_TRUE(
        SystemSettingXmlManager::GetInstance()->LoadFromString(test::XmlTreeFromText(Plant())));
    MeasurementValueManager::GetInstance()->ResetForTest();
    VrmOutputLog::GetInstance()->ReloadForTest();
    values_.clear();
    // A key is the channel and the address with two digits each, so 0201 is address 1 on channel
    // 2. The three keys match the devices in Plant().
    for (const std::string key : {"0101", "0102", "0201"}) {
      auto device = std::make_shared<MeasurementDevice>(key);
      // Added in another order than the VRM list; the list decides the order of the lines.
      for (const std::string valueId : {"114202", "101100", "111202"}) {
        auto value = std::make_shared<MeasurementValue>(key, "01", valueId, "kW");
        device->AddValue(value);
        values_.push_back(value);
      }
      MeasurementValueManager::GetInstance()->RegisterDevice(device);
    }
  }

  std::shared_ptr<MeasurementValue> Value(const std::string& key, const std::string& valueId) {
    for (const auto& value : values_) {
      if (value->GetPhysicalId() == key && value->GetValueId() == valueId) return value;
    }
    // Null means that the key or value id was not registered by Configure. The tests use the
    // result without a check, so they may ask only for the ids listed there.
    return nullptr;
  }

  // Gives every VRM value of the three devices a new value.
  void StoreAllVrmValues(double base) {
    int id = 1;
    for (const std::string key : {"0101", "0102", "0201"}) {
      // Both values of a device share its id. With base 100, the second device gets 102 and 102.5,
      // so a value in a file can be traced to its device.
      Value(key, "111202")->SetVrmValue(id, -1, base + id);
      Value(key, "114202")->SetVrmValue(id, 2, base + id + 0.5);
      ++id;
    }
  }

  std::vector<std::string> Files() {
    std::vector<std::string> names;
    // A directory iterator throws when the folder is missing, so that case is answered with an
    // empty list. The names are sorted below because a directory is listed in no fixed order.
    if (!fs::exists(root_ / kFolder)) return names;
    for (const auto& entry : fs::directory_iterator(root_ / kFolder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string Read(const std::string& name) { return root_.ReadFile(kFolder + "/" + name); }

  test::TempRoot root_;
  // In this POSIX notation the sign is reversed: JST-9 is nine hours ahead of UTC. File names use
  // local time, so the zone has to be fixed for the expected names to hold on any machine.
  ScopedTimeZone zone_{"JST-9"};
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(kNowSeconds * 1000000);
  ScopedClock scoped_clock_{clock_};
  ScopedLogCapture capture_;
  std::vector<std::shared_ptr<MeasurementValue>> values_;
  VrmOutputLog* log_ = VrmOutputLog::GetInstance();
};

TEST_F(VrmOutputLogTest, NewValuesOfAllDevicesMakeOneFile) {
  StoreAllVrmValues(100);
  log_->OutputLog();

  const std::string name = std::string("log_") + kNowStamp + "_01.csv";
  ASSERT_EQ(Files(), std::vector<std::string>{name});
  // The name is made of log_ (4), the time (14), _01 (3) and .csv (4), 25 characters in all.
  EXPECT_EQ(name.size(), VrmOutputLog::kFileNameLength);
  EXPECT_TRUE(std::regex_match(name, std::regex("log_[0-9]{14}_01\\.csv")));
  // A line holds the device id, value id, branch, value with six decimals and the second number
  // given to SetVrmValue. Lines go device by device, and within a device in the order of the
  // settings list.
  EXPECT_EQ(Read(name),
            "1,111202,01,101.000000,-1\n"
            "1,114202,01,101.500000,2\n"
            "2,111202,01,102.000000,-1\n"
            "2,114202,01,102.500000,2\n"
            "3,111202,01,103.000000,-1\n"
            "3,114202,01,103.500000,2\n");
  EXPECT_TRUE(capture_->Contains(kLogLevelV, kTag,
                                 "VRM IF log file created.[" + kFolder + "/" + name + "]"));
  for (const auto& value : values_) {
    // The third value, 101100, is not in the list, so writing the file must leave its mark unset.
    EXPECT_EQ(value->IsVrmWritten(), value->GetValueId() != "101100") << value->GetValueId();
  }

  // Nothing changed since: no file, and nothing is deleted.
  log_->OutputLog();
  EXPECT_EQ(Files().size(), 1u);
}

TEST_F(VrmOutputLogTest, OnlyChangedValuesWithADeviceIdAreWritten) {
  StoreAllVrmValues(100);
  log_->OutputLog();
  clock_->AdvanceMillis(1000);

  // A value whose device id is 0 is never written; one stored again is written once more.
  Value("0102", "111202")->SetVrmValue(0, 1, 7.25);
  // The large number shows that values are written in full, as 1000000.000000, and not with an
  // exponent.
  Value("0201", "114202")->SetVrmValue(9, 0, 1e6);
  log_->OutputLog();
  const std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1], "log_20240202000000_01.csv");
  EXPECT_EQ(Read(files[1]), "9,114202,01,1000000.000000,0\n");
  EXPECT_FALSE(Value("0102", "111202")->IsVrmWritten());
}

TEST_F(VrmOutputLogTest, CallsWithinOneSecondNumberTheirFiles) {
  Value("0101", "111202")->SetVrmValue(1, 0, 1);
  log_->OutputLog();
  // The manual clock does not move between the two calls, so both names have the same time. The
  // first file already holds 01, and the second gets 02.
  Value("0101", "111202")->SetVrmValue(1, 0, 2);
  log_->OutputLog();
  EXPECT_EQ(Files(), (std::vector<std::string>{std::string("log_") + kNowStamp + "_01.csv",
                                               std::string("log_") + kNowStamp + "_02.csv"}));
}

TEST_F(VrmOutputLogTest, OldestFilesGoBeyondTheLimit) {
  // Ten files of the log (most files 10) and two that only look alike.
  std::vector<std::string> old;
  for (int i = 0; i < 10; ++i) {
    char name[48];
    // The days run from 10 to 19 and the sequence goes 01, 02, 03 and round again. The oldest file
    // is therefore log_20240110120000_01.csv and the next one log_20240111120000_02.csv.
    std::snprintf(name, sizeof(name), "log_202401%02d120000_%02d.csv", 10 + i, 1 + (i % 3));
    old.push_back(name);
  }
  // Listed in an order that is not the order of their names.
  std::reverse(old.begin(), old.end());
  for (const std::string& name : old) root_.WriteFile(kFolder + "/" + name, "x\n");
  // The first lookalike has too short a name. The second has the right length but another
  // extension, so length alone does not make a file part of the log.
  root_.WriteFile(kFolder + "/log_2024.csv", "");
  root_.WriteFile(kFolder + "/log_20240101000000_01.txt", "");
  EXPECT_EQ(log_->ListLogFiles().size(), 10u);

  Value("0101", "111202")->SetVrmValue(1, 0, 1);
  log_->OutputLog();

  const std::vector<std::string> files = Files();
  // The new file makes eleven, so exactly one has to go to return to the limit of ten.
  EXPECT_EQ(log_->ListLogFiles().size(), 10u);
  EXPECT_EQ(std::count(files.begin(), files.end(), "log_20240110120000_01.csv"), 0);
  EXPECT_EQ(std::count(files.begin(), files.end(), "log_20240111120000_02.csv"), 1);
  EXPECT_EQ(std::count(files.begin(), files.end(), std::string("log_") + kNowStamp + "_01.csv"), 1);
  EXPECT_EQ(std::count(files.begin(), files.end(), "log_2024.csv"), 1);
  EXPECT_EQ(std::count(files.begin(), files.end(), "log_20240101000000_01.txt"), 1);
  EXPECT_TRUE(capture_->Contains(
      kLogLevelD, kTag, "VRM IF log file delete.[" + kFolder + "/log_20240110120000_01.csv]"));
}

TEST_F(VrmOutputLogTest, ValuesStayPendingUntilAFileHoldsThem) {
  // A limit of 10 would let the clean-up delete the files placed below and free their numbers.
  // With 1000 they all stay.
  Configure(1000);
  // Every sequence number of this second is taken.
  for (int i = 1; i <= VrmOutputLog::kMaxSequence; ++i) {
    char name[48];
    std::snprintf(name, sizeof(name), "log_%s_%02d.csv", kNowStamp, i);
    root_.WriteFile(kFolder + "/" + name, "");
  }
  Value("0101", "111202")->SetVrmValue(4, 1, 2.5);
  log_->OutputLog();
  EXPECT_TRUE(capture_->Contains(kLogLevelD, kTag, "VRM csv same file nn 00-99"));
  EXPECT_FALSE(Value("0101", "111202")->IsVrmWritten());

  // The next second has room: the value is written then, not lost.
  clock_->AdvanceMillis(1000);
  log_->OutputLog();
  EXPECT_EQ(Read("log_20240202000000_01.csv"), "4,111202,01,2.500000,1\n");
  EXPECT_TRUE(Value("0101", "111202")->IsVrmWritten());
}

TEST_F(VrmOutputLogTest, ValueStoredAfterItWasTakenStaysPending) {
  auto value = Value("0101", "111202");
  value->SetVrmValue(1, 0, 1);
  // The snapshot carries a sequence number that the next store changes. Marking with the old
  // number is therefore refused, and the newer value 2 is still written later.
  const MeasurementValue::VrmSnapshot taken = value->GetVrmSnapshot();
  value->SetVrmValue(1, 0, 2);
  EXPECT_FALSE(value->MarkVrmWritten(taken.sequence));
  EXPECT_FALSE(value->IsVrmWritten());
  log_->OutputLog();
  EXPECT_EQ(Read(std::string("log_") + kNowStamp + "_01.csv"), "1,111202,01,2.000000,0\n");
}

// Runs OutputLog on a channel worker, as an RS485 channel does, and signals when done.
class OutputLogRequest : public Request {
 public:
  // The request only borrows the event. The test waits for it before leaving, so the event
  // outlives the request's use of it.
  explicit OutputLogRequest(Poco::Event* done) : done_(done) {}
  void Execute() override {
    VrmOutputLog::GetInstance()->OutputLog();
    // Reached only when OutputLog returns. If it threw, the event would stay unset and the wait of
    // ten seconds in the test would fail.
    done_->set();
  }

 private:
  Poco::Event* done_;
};

TEST_F(VrmOutputLogTest, UnusableFolderKeepsTheValuesAndTheCallingThread) {
  // A plain file where the folder should be: it can be neither listed nor written into.
  root_.WriteFile(kFolder, "not a folder");
  Value("0101", "111202")->SetVrmValue(1, 0, 1);

  Channel channel(1);
  channel.Start();
  Poco::Event first;
  channel.Enqueue(new OutputLogRequest(&first));
  ASSERT_TRUE(first.tryWait(10000));
  EXPECT_FALSE(Value("0101", "111202")->IsVrmWritten());

  // The same worker goes on, and once the folder is usable the value is written.
  fs::remove(root_ / kFolder);
  // Each request has its own event, so this wait cannot be satisfied by the signal of the first
  // one.
  Poco::Event second;
  channel.Enqueue(new OutputLogRequest(&second));
  ASSERT_TRUE(second.tryWait(10000));
  channel.Stop();
  EXPECT_TRUE(Value("0101", "111202")->IsVrmWritten());
  // The clock has not moved and the failed attempt used up no number, so the file is still 01.
  EXPECT_EQ(Read(std::string("log_") + kNowStamp + "_01.csv"), "1,111202,01,1.000000,0\n");
}

TEST_F(VrmOutputLogTest, FolderModeIsLeftAsFound) {
  fs::create_directories(root_ / kFolder);
  ASSERT_EQ(::chmod((root_ / kFolder).c_str(), 0555), 0);
  Value("0101", "111202")->SetVrmValue(1, 0, 1);
  log_->OutputLog();

  struct stat st;
  ASSERT_EQ(::stat((root_ / kFolder).c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type, which st_mode also holds.
  EXPECT_EQ(st.st_mode & 07777, 0555u);
  // Root may write in spite of mode 0555, so the refusal can be checked only when the test runs as
  // another user.
  if (::geteuid() != 0) {
    EXPECT_TRUE(
        capture_->Contains(kLogLevelI, kTag, "VRM IF directory No write permission." + kFolder));
    EXPECT_FALSE(Value("0101", "111202")->IsVrmWritten());
  }
  ::chmod((root_ / kFolder).c_str(), 0755);
}

TEST_F(VrmOutputLogTest, MissingFolderIsCreated) {
  // Nothing in the fixture creates the folder, so the file read below proves that OutputLog made
  // it.
  ASSERT_FALSE(fs::exists(root_ / kFolder));
  Value("0201", "114202")->SetVrmValue(3, 1, 0.125);
  log_->OutputLog();
  EXPECT_EQ(Read(std::string("log_") + kNowStamp + "_01.csv"), "3,114202,01,0.125000,1\n");
}

}  // namespace
}  // namespace velk
