// The definition files of the DeviceXML directory: building our fixtures, selection by
// manufacturer and model, file operations with unsafe names refused, and bad files skipped.

#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/SAX/XMLReader.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/StringUtil.h"
#include "core/XmlNode.h"
#include "devicedef/DeviceOperation.h"
#include "devicedef/DeviceOperationFactory.h"
#include "devicedef/EngineTestSupport.h"
#include "devicedef/MeasurementDevice.h"
#include "devicedef/OperationController.h"
#include "devicedef/OperationInfo.h"
#include "devicedef/Query.h"
#include "devicedef/Structures.h"
#include "devicedef/Variables.h"
#include "settings/SystemSettingXmlManager.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

const char* const kFixtures[] = {"pcs_rtu.xml", "meter_tcp.xml", "sensor_ascii.xml",
                                 "battery_rtu.xml"};

// A file of the source tree (StringUtil::ReadFile would look under the test root).
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Fixture(const std::string& name) {
  return ReadText(std::string(VELK_FIXTURE_DIR) + "/devicexml/" + name);
}

class DeviceOperationFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = FileUtil::GetInstance()->GetDeviceXmlDir();
    for (const char* name : kFixtures) Write(name, Fixture(name));
  }
  void Write(const std::string& name, const std::string& content) {
    root_.WriteFile(RootPath::Strip(dir_) + "/" + name, content);
  }
  std::vector<std::string> Listing() { return FileUtil::ListDirectory(dir_); }

  test::TempRoot root_;
  std::string dir_;
  DeviceOperationFactory* factory_ = DeviceOperationFactory::GetInstance();
  ScopedLogCapture capture_;
};

TEST_F(DeviceOperationFactoryTest, BuildsThePcsFixture) {
  auto pcs = factory_->CreateDevOpeByFileName("", "pcs_rtu", true);
  ASSERT_NE(pcs, nullptr);
  EXPECT_EQ(pcs->GetRS485Mode(), "ModbusRTU");
  EXPECT_EQ(pcs->GetErrorCheck(), "CRC");
  EXPECT_EQ(pcs->GetDeviceType(), "PCS");
  EXPECT_EQ(pcs->GetExpressionNo(), "Dec");
  EXPECT_EQ(pcs->GetOutputFluctuationSuppressionType(), "PV-PCS");
  ASSERT_NE(pcs->GetDefaultParams(), nullptr);
  EXPECT_EQ(pcs->GetDefaultParams()->com_interval_grain, "ms");
  EXPECT_EQ(pcs->GetDefaultParams()->emergency_stop_mode, "1");
  ASSERT_EQ(pcs->GetSubDeviceInfoList()->size(), 1u);
  EXPECT_EQ(pcs->GetSubDeviceInfoList()->at(0).device_type, "Battery");
  // Operation 6 belongs to sub device 2, which no settings connect; 9 has no query.
  auto ids = pcs->GetOperationIdList();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4, 5, 7, 8}));
  EXPECT_TRUE(capture_->Contains(kLogLevelD, "DevOpeF", "discard OperationInfo:6 sub:2 enable[]"));
  EXPECT_EQ(pcs->GetOperationInfoByMode("Limit On")->GetOperationId(), 3);
  EXPECT_EQ(pcs->GetInitializeSequenceId(), 3);
  EXPECT_EQ(pcs->CreateOperationController("Empty"), nullptr);
  EXPECT_FALSE(pcs->HasOperationSequence("Ignored"));
  ASSERT_NE(pcs->GetVariables(), nullptr);
  EXPECT_TRUE(pcs->GetVariablesFlag());
  EXPECT_EQ(pcs->GetVariables()->FindVariable("BadType"), nullptr);
  EXPECT_EQ(pcs->GetVariables()->FindVariable("Grid")->GetErrorCodes().size(), 2u);
  ASSERT_NE(pcs->GetStructures(), nullptr);
  EXPECT_EQ(pcs->GetStructures()->GetList().size(), 6u);
  const auto graph = pcs->BuildOperationGraph();
  EXPECT_EQ(graph.at(1), (std::vector<int32_t>{4, 5}));
  auto device = pcs->CreateMeasurementDevice("0105");
  EXPECT_NE(device->GetValue("01", "101100"), nullptr);
  EXPECT_NE(device->GetValue("02", "111202"), nullptr);
  EXPECT_NE(device->GetValue("01", "114202"), nullptr);
  EXPECT_NE(device->GetValue("01", "111204"), nullptr);
  // The whole poll of the measure operation builds a frame for the controller's address.
  test::RecordingController controller;
  controller.device_operation = pcs.get();
  auto frame = test::Frame(*pcs->GetOperationInfo(1)->BuildRequest(controller));
  EXPECT_EQ(frame, (std::vector<uint8_t>{1, 3, 0, 0, 0, 16, 0x44, 0x06}));
}

TEST_F(DeviceOperationFactoryTest, EveryFixtureBuilds) {
  for (const char* name : kFixtures) {
    auto operation = factory_->CreateDevOpeByFileName("", name, false);
    ASSERT_NE(operation, nullptr) << name;
    EXPECT_FALSE(operation->GetOperationIdList().empty()) << name;
    EXPECT_NE(operation->GetVariables(), nullptr) << name;
  }
  EXPECT_EQ(factory_->CreateDevOpeByFileName("", "meter_tcp", true)->GetExpressionNo(), "Hex");
}

TEST_F(DeviceOperationFactoryTest, SampleDefinitionsBuild) {
  const std::string sampleDir =
      std::string(VELK_SOURCE_DIR) + "/sample/usr/local/etc/kestahome/DeviceXML/";
  for (const char* name : {"lggrdev_sample_pcs", "lggrdev_sample_irr", "lggrdev_sample_meter"}) {
    Write(std::string(name) + ".xml", ReadText(sampleDir + name + ".xml"));
    auto operation = factory_->CreateDevOpeByFileName("0101", name, true);
    ASSERT_NE(operation, nullptr) << name;
    EXPECT_NE(operation->CreateDefaultOperationController(), nullptr) << name;
    EXPECT_FALSE(operation->GetVariables()->GetMeasuredVariables().empty()) << name;
  }
  EXPECT_NE(factory_->GetDevOpe("SampleMaker", "SP50", "1.0"), nullptr);
}

// The largest definition the project has, received as AddDeviceForLogger receives it, is written
// and builds again; it stays far below the element and attribute caps of a document.
TEST_F(DeviceOperationFactoryTest, TheLargestDefinitionIsWrittenAndBuildsWellWithinTheCaps) {
  std::filesystem::path largest;
  for (const std::string& directory :
       {std::string(VELK_FIXTURE_DIR) + "/devicexml",
        std::string(VELK_SOURCE_DIR) + "/sample/usr/local/etc/kestahome/DeviceXML"}) {
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      if (largest.empty() || entry.file_size() > std::filesystem::file_size(largest)) {
        largest = entry.path();
      }
    }
  }
  ASSERT_EQ(largest.filename(), "pcs_rtu.xml");
  const std::string text = ReadText(largest.string());
  const XmlNode::ScanCounts counts = XmlNode::ScanString(text, "UTF-8", nullptr);
  EXPECT_LE(counts.elements * 5, XmlNode::kMaxParseElements) << counts.elements;
  EXPECT_LE(counts.attributes * 5, XmlNode::kMaxParseAttributes) << counts.attributes;

  Poco::XML::DOMParser parser;
  parser.setEncoding("UTF-8");
  parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
  parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
  auto document = XmlNode::ParseString(parser, text);
  Poco::XML::Element* devices = document->documentElement();
  devices->setAttribute("FileName", "received.xml");
  ASSERT_TRUE(factory_->WriteDevXml(devices));
  const auto original = factory_->CreateDevOpeByFileName("", "pcs_rtu", true);
  const auto received = factory_->CreateDevOpeByFileName("", "received", true);
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(received->GetOperationIdList(), original->GetOperationIdList());
  EXPECT_EQ(received->GetStructures()->GetList().size(),
            original->GetStructures()->GetList().size());
}

TEST_F(DeviceOperationFactoryTest, SelectionByManufacturerModelAndVersion) {
  Write("notes.txt", "not xml at all");
  auto pcs = factory_->GetDevOpe("VelkTest", "PV50", "");
  ASSERT_NE(pcs, nullptr);
  EXPECT_EQ(pcs->GetRS485Mode(), "ModbusRTU");
  EXPECT_NE(factory_->GetDevOpe("VelkTest", "PV50", "2.0"), nullptr);
  EXPECT_EQ(factory_->GetDevOpe("VelkTest", "PV50", "3.0"), nullptr);
  EXPECT_EQ(factory_->GetDevOpe(" VelkTest", "PV50", ""), nullptr);
  EXPECT_EQ(factory_->GetDevOpe("VelkTest", "Unknown", ""), nullptr);
  std::vector<std::shared_ptr<DeviceOperation>> all;
  factory_->GetDevOpes(all, "VelkTest", "", "");
  EXPECT_EQ(all.size(), 4u);
  // The whole listing was examined: the text file was logged and skipped.
  EXPECT_TRUE(capture_->ContainsText(
      "GetDevOpe DevXML Load err. file name:[/usr/local/etc/kestahome/DeviceXML/notes.txt]"));
  std::vector<std::shared_ptr<DeviceOperation>> meters;
  factory_->GetDevOpes(meters, "VelkTest", "EM10", "1.0");
  ASSERT_EQ(meters.size(), 1u);
  EXPECT_EQ(meters[0]->GetRS485Mode(), "ModbusTCP");
}

TEST_F(DeviceOperationFactoryTest, FirstFileInListingOrderWins) {
  // Two files define the same model; they differ in their check code.
  std::string copy = Fixture("pcs_rtu.xml");
  copy.replace(copy.find("<lggrdev:ErrorCheck>CRC"), 23, "<lggrdev:ErrorCheck>FCS");
  Write("pcs_copy.xml", copy);
  std::string first;
  for (const std::string& name : Listing()) {
    if (name == "pcs_rtu.xml" || name == "pcs_copy.xml") {
      first = name;
      break;
    }
  }
  auto chosen = factory_->GetDevOpe("VelkTest", "PV50", "1.0");
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->GetErrorCheck(), first == "pcs_rtu.xml" ? "CRC" : "FCS");
  std::vector<std::shared_ptr<DeviceOperation>> both;
  factory_->GetDevOpes(both, "VelkTest", "PV50", "1.0");
  EXPECT_EQ(both.size(), 2u);
}

TEST_F(DeviceOperationFactoryTest, BadFilesAreSkippedWithoutBlocking) {
  Write("broken.xml", "<lggrdev:Devices xmlns:lggrdev=\"urn:x\"><lggrdev:Device>");
  Write("entity.xml",
        "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
        "<lggrdev:Devices xmlns:lggrdev=\"urn:x\">&e;</lggrdev:Devices>");
  Write("big.xml", std::string(DeviceOperationFactory::kMaxFileBytes + 10, ' '));
  ASSERT_EQ(::mkfifo((dir_ + "/pipe.xml").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir_ + "/folder.xml").c_str(), 0700), 0);
  EXPECT_NE(factory_->GetDevOpe("VelkTest", "BT10", "1.0"), nullptr);
  EXPECT_EQ(factory_->LoadDevXml("pipe.xml"), nullptr);
  EXPECT_EQ(factory_->LoadDevXml("broken.xml"), nullptr);
  EXPECT_EQ(factory_->LoadDevXml("entity.xml"), nullptr);
  EXPECT_EQ(factory_->CreateDevOpeByFileName("", "big", true), nullptr);
  EXPECT_TRUE(capture_->ContainsText("CreateDevOpe: dev xml Load err. file name:["));
  EXPECT_TRUE(capture_->ContainsText("DevXMl Load err. file name:[broken.xml]"));
  const auto files = factory_->GetDevXmlFileList();
  EXPECT_NE(std::find(files.begin(), files.end(), "pcs_rtu.xml"), files.end());
  EXPECT_EQ(std::find(files.begin(), files.end(), "notes.txt"), files.end());
}

TEST_F(DeviceOperationFactoryTest, LoadWriteDelete) {
  auto loaded = factory_->LoadDevXml("meter_tcp.xml");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->name, "lggrdev:Devices");

  Poco::XML::DOMParser parser;
  auto document = XmlNode::ParseString(
      parser,
      "<lggrdev:Devices xmlns:lggrdev=\"urn:x\" FileName=\"new.xml\" Version=\"4\">"
      "<lggrdev:Device/></lggrdev:Devices>");
  Poco::XML::Element* devices = document->documentElement();
  EXPECT_TRUE(factory_->WriteDevXml(devices));
  EXPECT_TRUE(capture_->Contains(kLogLevelD, "DevOpeF", "Write DevXml Version[4] Name[new.xml]"));
  EXPECT_NE(factory_->LoadDevXml("new.xml"), nullptr);

  for (const char* name : {"", "../x.xml", ".", "..", "a/b.xml"}) {
    devices->setAttribute("FileName", name);
    capture_->Clear();
    EXPECT_FALSE(factory_->WriteDevXml(devices)) << name;
    EXPECT_TRUE(capture_->Contains(kLogLevelW, "DevOpeF", "WriteDevXml FileName tag not found."))
        << name;
    EXPECT_EQ(factory_->LoadDevXml(name), nullptr) << name;
    EXPECT_FALSE(factory_->DeleteDevXml(name)) << name;
  }
  EXPECT_EQ(factory_->CreateDevOpeByFileName("", "../devicexml/pcs_rtu", true), nullptr);
  EXPECT_EQ(factory_->CreateDevOpeByFileName("", "..", false), nullptr);

  EXPECT_TRUE(factory_->DeleteDevXml("new.xml"));
  EXPECT_EQ(factory_->LoadDevXml("new.xml"), nullptr);
  EXPECT_FALSE(factory_->DeleteDevXml("new.xml"));
}

TEST_F(DeviceOperationFactoryTest, SubDevicesConnectedInTheSettings) {
  std::string settings = ReadText(std::string(VELK_FIXTURE_DIR) + "/SystemSetting.xml");
  settings.replace(settings.find("<deviceId>7</deviceId>"), 22, "<deviceId>1</deviceId>");
  settings.replace(settings.find("deviceNumber=\"3\" ipAddress"), 16, "deviceNumber=\"2\"");
  const std::string path = FileUtil::GetInstance()->GetSystemSettingPath();
  root_.WriteFile(RootPath::Strip(path), settings);
  SystemSettingXmlManager::ResetForTest();
  ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->Load());
  Write("pcsA.xml", Fixture("pcs_rtu.xml"));
  // Channel 1, address 5 is device 1 (model P100), with sub device 2 connected.
  auto operation = factory_->CreateDevOpeByFileName("0105", "pcsA", true);
  SystemSettingXmlManager::ResetForTest();
  ASSERT_NE(operation, nullptr);
  EXPECT_NE(operation->GetOperationInfo(6), nullptr);
  EXPECT_TRUE(capture_->Contains(kLogLevelV, "DevOpeF", "[0105] model:P100 DevGroup:0,"));
}

}  // namespace
}  // namespace velk
