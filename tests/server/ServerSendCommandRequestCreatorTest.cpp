// The command documents to the server: golden texts of every creator, the request id counter,
// documents without settings, and the default-settings document that is executed locally.

#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/Session.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "core/FileUtil.h"
#include "core/PackageVersionUtil.h"
#include "core/TimeStamp.h"
#include "messages/CombinedPowerHistoryData.h"
#include "messages/ConnectionRecordElement.h"
#include "messages/ErrorRecordElement.h"
#include "messages/NodCountData.h"
#include "messages/OutputControlHistoryData.h"
#include "messages/OvgrRprHistoryData.h"
#include "messages/SummaryRecordElement.h"
#include "server/ServerSendCommandRequestCreator.h"
#include "settings/LoggerSettingXmlManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "storage/OCHistoryDatabase.h"
#include "storage/ORHistoryDatabase.h"
#include "storage/OutputControlScheduleData.h"
#include "support/LogTestRoot.h"
#include "support/XmlTree.h"

namespace velk {
namespace {

using Creator = ServerSendCommandRequestCreator;

// 2026-03-14 23:30:00 UTC: already the 15th in Japan time.
constexpr int64_t kNowSeconds = 1773531000;

// The creators only build documents and never connect, so the URL merely has to be recognizable.
// The golden test compares it with GetUrl of each request.
const char kSettings[] =
    "<logger timestamp=\"20260101000000\" serial=\"SN-1\" loggerId=\"L-1\" plantId=\"P-1\">"
    "<general><serverUrl>mqtt://127.0.0.1:1/velk</serverUrl></general></logger>";

using test::Tree;

// A history file as the store writes it, with one row.
void CreateHistoryFile(const std::string& path, const std::string& table) {
  // The SQLite connector must be registered before a session can be opened by its name, and the
  // directory must exist because SQLite creates the file but not its parents.
  Poco::Data::SQLite::Connector::registerConnector();
  Poco::File(Poco::Path(path).parent()).createDirectories();
  Poco::Data::Session session("SQLite", path);
  // The store may have created the month file already; the test's own table stands in for it.
  session << "DROP TABLE IF EXISTS " + table, Poco::Data::Keywords::now;
  // The + binds tighter than <<, so the whole statement text is built first. The trailing now runs
  // it at once.
  session << "CREATE TABLE " + table + " (a TEXT)", Poco::Data::Keywords::now;
  session << "INSERT INTO " + table + " VALUES ('x')", Poco::Data::Keywords::now;
}

// Throws if the table is missing, so a result of 0 means that the table is still there but has
// been emptied.
int CountRows(const std::string& path, const std::string& table) {
  Poco::Data::Session session("SQLite", path);
  int count = -1;
  session << "SELECT COUNT(*) FROM " + table, Poco::Data::Keywords::into(count),
      Poco::Data::Keywords::now;
  return count;
}

// The name is that of the GoldenCase, so renaming a case also means renaming its fixture file.
std::string Golden(const std::string& name) {
  return std::string(VELK_FIXTURE_DIR) + "/server/" + name + ".xml";
}

// Reads in binary so that line ends are compared byte for byte. A missing file gives an empty
// string, which then shows up as a difference from the created text.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A null request becomes an empty text, so a search for an expected fragment fails as a normal
// test failure instead of dereferencing null.
std::string TextOf(const Creator::RequestPtr& request) {
  return request.isNull() ? std::string() : request->GetXmlText();
}

// Fixes what the documents take from their surroundings: the time, the installed package version
// and the request id. Settings are not loaded here, because some tests check the documents that
// are built without them.
class CreatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SystemSettingXmlManager::ResetForTest();
    clock_->SetWallSeconds(kNowSeconds);
    const std::string dpkg =
        root().WriteFile(PackageVersionUtil::kDpkgPath,
                         "#!/bin/sh\necho 'ii  rz-velklogger  3.0-1  armhf  logger'\n");
    chmod(dpkg.c_str(), 0755);
    // Lists the same package that the script above reports.
    root().WriteFile(LoggerSettingXmlManager::GetInstance()->GetPackageListFilePath(),
                     "rz-velklogger\n");
    // The counter is static and would otherwise carry on from the test before. Starting at 7 also
    // tells a counted id from a default of 0 or 1.
    Creator::SetNextRequestIdForTest(7);
  }
  void TearDown() override { SystemSettingXmlManager::ResetForTest(); }

  void LoadSettings() {
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(Tree(kSettings)));
  }
  const test::TempRoot& root() const { return log_root_.root(); }

  test::LogTestRoot log_root_;
  // Must be declared before scoped_clock_, whose initializer takes this pointer: members are
  // initialized in the order of their declaration.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  ScopedClock scoped_clock_{clock_};
};

// The creator is held as a function, not as a finished request, because building a document takes
// a request id and reads the settings. The test can so load the settings and set the id before
// each call.
struct GoldenCase {
  const char* name;
  std::function<Creator::RequestPtr()> create;
};

// Takes the time as year, month, day, hour, minute and second without separators, for example
// 20260314231000 for 23:10:00 on 14 March 2026.
std::shared_ptr<TimeStamp> At(const char* compact) {
  return TimeStamp::CreateFromCompactString(compact);
}

// A new creator is covered by adding an entry here and writing its golden file with
// VELK_UPDATE_GOLDEN set.
std::vector<GoldenCase> GoldenCases() {
  return {
      {"ReceiveLog",
       [] {
         return Creator::CreateReceiveLog({std::make_shared<SummaryRecordElement>(
                                               1234, "1", 1, 1, "0000011101", At("20260314232500")),
                                           std::make_shared<SummaryRecordElement>(
                                               56, "1", 0, 2, "0000011102", At("20260314232500"))});
       }},
      {"ReceiveMeasurementData",
       [] {
         return Creator::CreateReceiveMeasurementData({std::make_shared<SummaryRecordElement>(
             7, "2", 0, 1, "0000021101", At("20260314230000"))});
       }},
      {"ReceiveError",
       [] {
         return Creator::CreateReceiveError("0001", "2", "E-12", At("20260314231000"), "PCS-1",
                                            "1");
       }},
      {"ReceiveErrorList",
       [] {
         return Creator::CreateReceiveErrorList(
             {std::make_shared<ErrorRecordElement>("0001", "1", "C1", At("20260314231000"), "PCS-1",
                                                   "1", 1),
              std::make_shared<ErrorRecordElement>("0002", "R1", "C1", At("20260314231500"),
                                                   "PCS-2", "2", 2)});
       }},
      {"OutputContactChanged",
       [] {
         return Creator::CreateOutputContactChanged(
             {std::make_shared<ConnectionRecordElement>(1, 2, At("20260314231000"), false)});
       }},
      {"ReceiveConfig",
       [] {
         // This tree carries a loggerId and a serverUrl of its own. The URL of the request must
         // still be the one from the loaded settings, as the test checks for every case.
         return Creator::CreateReceiveConfig(
             Tree("<logger loggerId=\"L-1\"><general><serverUrl>u</serverUrl></general></logger>"));
       }},
      {"UpdateDeviceConfig", [] { return Creator::CreateUpdateDeviceConfig("lggrdev_test.xml"); }},
      {"RelocateDevice",
       [] {
         return Creator::CreateRelocateDevice(
             Tree("<requestData><p x=\"1\">4;2</p><p x=\"2\">PCS-9</p></requestData>"));
       }},
      {"RelocateDeviceList",
       [] {
         return Creator::CreateRelocateDeviceList({"4;1", "4;2"});
       }},
      {"ReplaceConfig", [] { return Creator::CreateReplaceConfig("P-9", "L-9", "SN-9"); }},
      {"UpdateApplicationResponse",
       [] { return Creator::CreateUpdateApplicationResponse("SUCCESS", "42", "done"); }},
      {"UpdateOutputControlSchedule",
       [] {
         auto row = std::make_shared<OutputControlScheduleData>();
         // At returns a pointer while the row holds the time by value, hence the dereference. The
         // two rows are half an hour apart on the day that is passed as 20260315.
         row->time_ = *At("20260315000000");
         row->control_rate_ = 60;
         auto row2 = std::make_shared<OutputControlScheduleData>();
         row2->time_ = *At("20260315003000");
         row2->control_rate_ = 100;
         return Creator::CreateUpdateOutputControlSchedule("20260315", {row, row2});
       }},
      {"UpdateOutputControlHistory",
       [] {
         auto row = std::make_shared<OutputControlHistoryData>();
         row->date_ = "2026-03-14 23:00:00";
         row->rate_ = 80;
         return Creator::CreateUpdateOutputControlHistory({row});
       }},
      {"UpdateOvgrUprRprHistory",
       [] {
         // The row is left as constructed, so the golden text fixes how unset fields are written.
         // The same holds for the combined power and the NOD count cases.
         return Creator::CreateUpdateOvgrUprRprHistory({std::make_shared<OvgrRprHistoryData>()});
       }},
      {"OfsUpdateCombinedPowerHistory",
       [] {
         return Creator::CreateOfsUpdateCombinedPowerHistory(
             {std::make_shared<CombinedPowerHistoryData>()});
       }},
      {"OfsSendNodCount",
       [] { return Creator::CreateOfsSendNodCount({std::make_shared<NodCountData>()}); }},
      {"CalendarGetCommand",
       [] { return Creator::CreateCalendarGetCommand(At("20260314233000"), "3"); }},
      {"GetUseParticularThreshold", [] { return Creator::CreateGetUseParticularThreshold(); }},
      {"SendLoggerAlertMail",
       [] {
         return Creator::CreateSendLoggerAlertMail("1", At("20260314231000"), "E-1", "desc",
                                                   "PCS-1", "dev", "2", "Door");
       }},
      {"GetDeviceConfigList", [] { return Creator::CreateGetDeviceConfigList(); }},
  };
}

// Every creator's document equals its golden text (set VELK_UPDATE_GOLDEN=1 to rewrite them).
TEST_F(CreatorTest, DocumentsMatchGoldenTexts) {
  // Has to come before any creator runs: without settings the ids in the document and the URL are
  // empty.
  LoadSettings();
  // The UpdateDeviceConfig case passes only the file name, so the file has to exist in the device
  // directory before that case runs.
  root().WriteFile("/usr/local/etc/kestahome/DeviceXML/lggrdev_test.xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<lggrdev:Devices xmlns:lggrdev=\"urn:velk:devices\">"
                   "<lggrdev:Device name=\"SP50\"/></lggrdev:Devices>\n");
  // Makes sure that the device directory lies below the temporary root; otherwise the case would
  // look in a real directory and not find the file just written.
  ASSERT_EQ(FileUtil::GetInstance()->GetDeviceXmlDir(),
            root() / "/usr/local/etc/kestahome/DeviceXML");
  // Only the presence of the variable counts, so even a value of 0 turns rewriting on.
  const bool update = std::getenv("VELK_UPDATE_GOLDEN") != nullptr;
  for (const auto& c : GoldenCases()) {
    SCOPED_TRACE(c.name);
    // Set back for every case, so each golden text has id 7 whatever its place in the list, and
    // adding a case does not change the others.
    Creator::SetNextRequestIdForTest(7);
    const auto request = c.create();
    ASSERT_FALSE(request.isNull());
    EXPECT_EQ(request->GetUrl(), "mqtt://127.0.0.1:1/velk");
    const std::string text = request->GetXmlText();
    if (update) {
      // The temporary stream is closed at the end of the statement, so the file is complete before
      // the next case. The null and URL checks above apply in this mode too; only the text
      // comparison is skipped.
      std::ofstream(Golden(c.name), std::ios::binary) << text;
      continue;
    }
    EXPECT_EQ(text, ReadFile(Golden(c.name)));
  }
}

TEST_F(CreatorTest, IdsCountAcrossCommandsAndWrap) {
  // All commands draw from one counter, so three different creators get 1, 2 and 3.
  Creator::SetNextRequestIdForTest(1);
  const auto a = Creator::CreateGetDeviceConfigList();
  const auto b = Creator::CreateRelocateDeviceList({"x"});
  const auto c = Creator::CreateGetUseParticularThreshold();
  EXPECT_NE(TextOf(a).find("<commandRequest id=\"1\""), std::string::npos) << TextOf(a);
  EXPECT_NE(TextOf(b).find("<commandRequest id=\"2\""), std::string::npos) << TextOf(b);
  EXPECT_NE(TextOf(c).find("<commandRequest id=\"3\""), std::string::npos) << TextOf(c);

  // The largest 32-bit unsigned value, 2^32 - 1. The document after it gets id 0, so 0 is a valid
  // id and not a sign of a missing one.
  Creator::SetNextRequestIdForTest(4294967295u);
  EXPECT_NE(TextOf(Creator::CreateGetDeviceConfigList()).find("id=\"4294967295\""),
            std::string::npos);
  EXPECT_NE(TextOf(Creator::CreateGetDeviceConfigList()).find("id=\"0\""), std::string::npos);
}

TEST_F(CreatorTest, WithoutSettingsIdsAreEmptyAndSummaryFrameStays) {
  const std::string text = TextOf(Creator::CreateReceiveLog({}));
  EXPECT_NE(text.find("<commandRequest id=\"7\" loggerId=\"\" plantId=\"\">"), std::string::npos)
      << text;
  EXPECT_NE(text.find("<sun_summary_data v=\"1\">"), std::string::npos) << text;
  // The time comes from the manual clock and is written in UTC: 23:30 on the 14th, although it is
  // already the 15th in Japan.
  EXPECT_NE(text.find("<d lid=\"\" psid=\"\" sn=\"\" t=\"20260314233000\"/>"), std::string::npos)
      << text;
  // Without settings there is no target either.
  EXPECT_EQ(Creator::CreateReceiveLog({})->GetUrl(), "");
}

TEST_F(CreatorTest, DeviceConfigNameOutsideTheDirectoryIsNotRead) {
  // Placed one level above the device directory, exactly where ../secret.xml would lead if the
  // name were simply appended.
  root().WriteFile("/usr/local/etc/kestahome/secret.xml",
                   "<lggrdev:Devices xmlns:lggrdev=\"urn:x\"><k>secret</k></lggrdev:Devices>");
  const std::string text = TextOf(Creator::CreateUpdateDeviceConfig("../secret.xml"));
  // The search covers the file's content as well as the given name. The document itself is still
  // created, with an empty requestData.
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_NE(text.find("<requestData/>"), std::string::npos) << text;
}

TEST_F(CreatorTest, SettingEditEndWithoutDefaultsTakesNoIdAndDeletesNothing) {
  const std::string ocPath = OCHistoryDatabase::GetInstance()->GetCurrentFilePath();
  const std::string orPath = ORHistoryDatabase::GetInstance()->GetCurrentFilePath();
  CreateHistoryFile(ocPath, "output_control_history");
  CreateHistoryFile(orPath, "ovgr_rpr_history");
  // No DefaultSystemSetting.xml exists yet, so there is nothing to send. The null must be returned
  // before the histories are touched, hence the row counts after it.
  EXPECT_TRUE(Creator::CreateSettingEditEndForLogger().isNull());
  EXPECT_EQ(CountRows(ocPath, "output_control_history"), 1);
  EXPECT_EQ(CountRows(orPath, "ovgr_rpr_history"), 1);
  // Getting 7 here shows that the null result used up no id. This call takes 7 itself, so the next
  // request must have 8.
  EXPECT_NE(TextOf(Creator::CreateGetDeviceConfigList()).find("id=\"7\""), std::string::npos);

  root().WriteFile("/usr/local/etc/kestahome/SettingsXML/DefaultSystemSetting.xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<logger loggerId=\"D\">"
                   "<general><cloudCooperation>0</cloudCooperation></general></logger>\n");
  // Creating this document has a side effect: it empties both history tables, as the last two
  // checks show. Call it only when the defaults are really to take effect.
  const auto request = Creator::CreateSettingEditEndForLogger();
  ASSERT_FALSE(request.isNull());
  const std::string text = request->GetXmlText();
  EXPECT_NE(text.find("<command>SettingEditEndForLogger</command>"), std::string::npos) << text;
  // The root of the defaults file is placed inside requestData and indented to that depth, without
  // its XML declaration in between.
  EXPECT_NE(text.find("<requestData>\n\t\t<logger loggerId=\"D\">"), std::string::npos) << text;
  EXPECT_NE(text.find("id=\"8\""), std::string::npos) << text;
  EXPECT_EQ(CountRows(ocPath, "output_control_history"), 0);
  EXPECT_EQ(CountRows(orPath, "ovgr_rpr_history"), 0);
}

}  // namespace
}  // namespace velk
