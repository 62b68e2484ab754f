// The ECHONET device-definition files: loading a file into the device model, the attribute
// rules of its properties, the scale factor read from the device (against the echonet-lite
// node) and the write of a received file.

#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/XmlNode.h"
#include "echonet/EchonetDeviceOperationFactory.h"
#include "echonet/HostPeerTest.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

using Factory = EchonetDeviceOperationFactory;
using Device = Factory::EchonetDevice;

// Wraps a body in the root element the loader accepts. The root declares the lggrdev prefix, so
// the bodies can use it without declaring it again.
std::string Document(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<lggrdev:EchonetLiteDevices xmlns:lggrdev=\"urn:velk:lggrdev\" FileName=\"pv.xml\" "
         "Version=\"1.2\">" +
         body + "</lggrdev:EchonetLiteDevices>";
}

// The two class codes are written in different bases on purpose: 0x02 is read as hexadecimal and
// 125 as decimal, which is 0x7D.
const char kInfo[] =
    "<lggrdev:DeviceInfo><lggrdev:Type>HouseHoldSolarPowerGeneration</lggrdev:Type>"
    "<lggrdev:Model Version=\"J\">PV-MODEL-1</lggrdev:Model>"
    "<lggrdev:ClassGroup>0x02</lggrdev:ClassGroup><lggrdev:Class>125</lggrdev:Class>"
    "<lggrdev:ErrorType>1</lggrdev:ErrorType></lggrdev:DeviceInfo>";

class EchonetDeviceFileTest : public ::testing::Test {
 protected:
  // The device directory is given with the temporary root in front. Strip takes that off, because
  // root_.WriteFile wants a path below the root and would otherwise put it there twice. The
  // returned path can be handed straight to LoadDeviceXml.
  std::string WriteFile(const std::string& name, const std::string& content) {
    return root_.WriteFile(RootPath::Strip(FileUtil::GetInstance()->GetDeviceXmlDir()) + "/" + name,
                           content);
  }
  // Goes through a real file, so a test covers both steps: LoadDeviceXml turns the text into a
  // tree and CreateENDev turns the tree into the model. The result is null when either step gives
  // nothing.
  std::shared_ptr<Device> Load(const std::string& body) {
    const auto tree = Factory::LoadDeviceXml(WriteFile("pv.xml", Document(body)));
    return Factory::CreateENDev(tree, nullptr);
  }

  test::TempRoot root_;
  ScopedLogCapture log_;
};

TEST_F(EchonetDeviceFileTest, IdentityOfTheModel) {
  // The comment in front of the Device element must not count as the first child, and the element
  // after it must not disturb the result.
  const auto device = Load(std::string("<!-- the PV unit --><lggrdev:Device>") + kInfo +
                           "</lggrdev:Device><lggrdev:Other/>");
  ASSERT_TRUE(device);
  EXPECT_EQ(device->type_, "HouseHoldSolarPowerGeneration");
  EXPECT_EQ(device->model_, "PV-MODEL-1");
  EXPECT_EQ(device->version_, "J");
  EXPECT_EQ(device->class_group_code_, 2);
  EXPECT_EQ(device->class_code_, 0x7D);
  EXPECT_EQ(device->error_type_, "1");
  // A device without a Properties element still has a list, an empty one, so callers can walk it
  // without a null check.
  ASSERT_TRUE(device->properties_);
  EXPECT_TRUE(device->properties_->empty());
}

TEST_F(EchonetDeviceFileTest, NoDeviceWithoutTheDeviceElementFirst) {
  struct Case {
    std::string name;
    std::string body;
    std::string log;
  };
  // In InfoFirst a Device element is present, but second: the element that comes first decides,
  // and the rest is not searched. NoChild has only a comment below the root, and its empty log
  // text means that no message is checked.
  const Case kCases[] = {
      {"InfoFirst", std::string(kInfo) + "<lggrdev:Device/>",
       "CreateENDev : dev tag is not found."},
      {"NoChild", "<!-- nothing -->", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Load(c.body));
    if (!c.log.empty()) {
      EXPECT_TRUE(log_->Contains(kLogLevelD, "ENDevOpeF", c.log));
    }
  }
  // A null tree is what LoadDeviceXml gives for a file it cannot use, so CreateENDev has to take
  // it and answer with null as well.
  EXPECT_FALSE(Factory::CreateENDev(nullptr, nullptr));
  EXPECT_TRUE(
      log_->Contains(kLogLevelD, "ENDevOpeF", "CreateENDev : There is no argument content"));
}

TEST_F(EchonetDeviceFileTest, FilesThatGiveNoTree) {
  // Well-formed XML with another root element is simply not an ECHONET definition. It gives no
  // tree but is no load error either, and this has to be checked before the broken files below
  // write that message.
  EXPECT_FALSE(Factory::LoadDeviceXml(WriteFile("rs485.xml",
                                                "<lggrdev:Devices "
                                                "xmlns:lggrdev=\"urn:x\"/>")));
  EXPECT_FALSE(log_->ContainsText("ENDXML Load err."));
  // The start tag is never closed, so the parser itself fails. The file after it does not exist;
  // both end in the same load error, which names the path without the temporary root.
  const std::string broken = WriteFile("broken.xml", "<lggrdev:EchonetLiteDevices");
  EXPECT_FALSE(Factory::LoadDeviceXml(broken));
  EXPECT_FALSE(Factory::LoadDeviceXml(root_ / "/nowhere.xml"));
  EXPECT_TRUE(
      log_->ContainsText("ENDXML Load err. file name:[" + RootPath::Strip(broken) + "] msg:["));
  EXPECT_TRUE(log_->ContainsText("ENDXML Load err. file name:[/nowhere.xml] msg:["));
}

// One attribute text and what should become of it. When kept is false the entry has to vanish from
// the list, and check and expected are not looked at.
struct PropertyCase {
  std::string name;
  std::string attributes;
  bool kept;
  std::string check;  // which field is looked at
  std::string expected;
};

TEST_F(EchonetDeviceFileTest, AttributesOfAPropertyEntry) {
  // Numbers follow the C prefixes: 0340 is octal, 3*64 + 4*8 = 224, and E0 without 0x is no
  // number. A bad Epc drops the whole entry, while a bad MeasurementId or ErrBit only leaves that
  // field empty. For Type "unit" the ScaleFactor attribute is ignored: the scale would come from a
  // unit entry, and without one it is 0.
  const PropertyCase kCases[] = {
      {"DecimalEpc", "Epc=\"224\"", true, "epc", "224"},
      {"OctalEpc", "Epc=\"0340\"", true, "epc", "224"},
      {"EmptyEpc", "Epc=\"\"", false, "", ""},
      {"NoEpc", "Name=\"x\"", false, "", ""},
      {"HexWithoutPrefix", "Epc=\"E0\"", false, "", ""},
      {"LettersAsMeasurementId", "Epc=\"0xE0\" MeasurementId=\"abc\"", true, "measurement", ""},
      {"MeasurementId", "Epc=\"0xE0\" MeasurementId=\"0x10\"", true, "measurement", "0x10"},
      {"ScaleFactor", "Epc=\"0xE0\" ScaleFactor=\"-2\"", true, "scale", "-2"},
      {"UnitWithoutUnitEntry", "Epc=\"0xE0\" Type=\"unit\" ScaleFactor=\"3\"", true, "scale", "0"},
      {"Size", "Epc=\"0xE0\" Size=\"4\"", true, "size", "4"},
      {"ErrorBits", "Epc=\"0xF3\" ErrCode=\"5\" ErrLevel=\"1\" ErrBit=\"x\"", true, "errors",
       "5/1/"},
      {"Texts", "Epc=\"0xE0\" Name=\"power\" Timing=\"2\" Unit=\"W\"", true, "texts", "power/2/W"},
  };
  for (const PropertyCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Entries sit three levels deep: a group below Properties, a container c in it, and the
    // entries in the container.
    const auto device = Load("<lggrdev:Device><lggrdev:Properties><g><c><p " + c.attributes +
                             "/></c></g></lggrdev:Properties></lggrdev:Device>");
    // A refused entry must not cost the device: it is still built, just with an empty list.
    ASSERT_TRUE(device);
    ASSERT_EQ(device->properties_->size(), c.kept ? 1u : 0u);
    // The list is empty for a refused entry, and front() on an empty vector is undefined.
    if (!c.kept) continue;
    const auto& p = *device->properties_->front();
    std::string actual;
    if (c.check == "epc") actual = std::to_string(p.epc_);
    if (c.check == "measurement") actual = p.measurement_id_;
    if (c.check == "scale") actual = std::to_string(p.scale_factor_);
    if (c.check == "size") actual = std::to_string(p.size_);
    if (c.check == "errors") actual = p.err_code_ + "/" + p.err_level_ + "/" + p.err_bit_;
    if (c.check == "texts") actual = p.name_ + "/" + p.timing_ + "/" + p.unit_;
    EXPECT_EQ(actual, c.expected);
  }
  // The two bad values, abc and x, are reported although their entries are kept.
  EXPECT_TRUE(log_->Contains(kLogLevelD, "ENDevOpeF", "abc value is out of range."));
  EXPECT_TRUE(log_->Contains(kLogLevelD, "ENDevOpeF", "x value is out of range."));
}

TEST_F(EchonetDeviceFileTest, PropertiesOfAllGroupsInDocumentOrder) {
  // Both Properties elements add to the same list. The entry 0x01 sits under an element other than
  // c and must not appear, and the empty group adds nothing.
  const auto device = Load(
      "<lggrdev:Device><lggrdev:Properties>"
      "<g1><c><p Epc=\"0xE0\"/><p Epc=\"0xE1\"/></c><ignored><p Epc=\"0x01\"/></ignored></g1>"
      "<empty/>"
      "</lggrdev:Properties><lggrdev:Properties>"
      "<g2><c><!-- note --><p Epc=\"0xE2\"/><u Target=\"224\" Epc=\"0xE3\" value=\"0x01\" "
      "sf=\"1\"/></c></g2>"
      "</lggrdev:Properties></lggrdev:Device>");
  ASSERT_TRUE(device);
  std::vector<uint16_t> epcs;
  for (const auto& p : *device->properties_) epcs.push_back(p->epc_);
  // A unit entry with a valid Epc is a property as well.
  EXPECT_EQ(epcs, (std::vector<uint16_t>{0xE0, 0xE1, 0xE2, 0xE3}));
  // The last entry is the unit entry. It carries no Name, which gives an empty text.
  EXPECT_EQ(device->properties_->back()->name_, "");
}

// The whole text has to be a number: 12a fails on its last letter, and 99999999999 is well past
// the 32-bit range.
TEST_F(EchonetDeviceFileTest, IsValidNumber) {
  EXPECT_TRUE(Factory::IsValidNumber("16"));
  EXPECT_TRUE(Factory::IsValidNumber("0x10"));
  EXPECT_TRUE(Factory::IsValidNumber("-3"));
  EXPECT_FALSE(Factory::IsValidNumber(""));
  EXPECT_FALSE(Factory::IsValidNumber("12a"));
  EXPECT_FALSE(Factory::IsValidNumber("99999999999"));
  EXPECT_TRUE(log_->Contains(kLogLevelD, "ENDevOpeF", "12a value is out of range."));
  // An empty text is no number, but nothing to report.
  EXPECT_FALSE(log_->Contains(kLogLevelD, "ENDevOpeF", " value is out of range."));
}

class EchonetDeviceWriteTest : public EchonetDeviceFileTest {
 protected:
  // Parses a received root and writes it as the AddDevice command does.
  bool Write(const std::string& attributes) {
    // Both namespace features are needed because the tree is written out again: they keep the
    // prefixed names and the xmlns declaration, without which the file could not be read back
    // under the name lggrdev:EchonetLiteDevices.
    Poco::XML::DOMParser parser;
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
    const auto document = XmlNode::ParseString(
        parser, "<lggrdev:EchonetLiteDevices xmlns:lggrdev=\"urn:velk:lggrdev\" " + attributes +
                    "><lggrdev:Device/></lggrdev:EchonetLiteDevices>");
    // The element belongs to the document, so the document has to stay alive until the write has
    // returned.
    return Factory::WriteDeviceXml(document->documentElement());
  }
  std::vector<std::string> Listing() {
    return FileUtil::ListDirectory(FileUtil::GetInstance()->GetDeviceXmlDir());
  }
};

TEST_F(EchonetDeviceWriteTest, WritesTheNamedFile) {
  ASSERT_TRUE(Write("FileName=\"pv.xml\" Version=\"3\""));
  EXPECT_TRUE(log_->Contains(kLogLevelD, "ENDevOpeF", "Write DevXml Version[3] Name[pv.xml]"));
  // Reads by bare file name, the same name the FileName attribute gave, so writer and reader must
  // agree on the directory.
  const auto tree = Factory::GetDeviceXmlText("pv.xml");
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->name, "lggrdev:EchonetLiteDevices");
  ASSERT_EQ(tree->children.size(), 1u);
  EXPECT_EQ(tree->children[0]->name, "lggrdev:Device");
  // Replaced by a second write of the same name.
  ASSERT_TRUE(Write("FileName=\"pv.xml\" Version=\"4\""));
  // Version 4 can only come from the second write, so an existing file of that name is overwritten
  // and not kept.
  EXPECT_EQ(Factory::GetDeviceXmlText("pv.xml")->GetAttribute("Version"), "4");
}

TEST_F(EchonetDeviceWriteTest, RefusesNamesOutsideTheDirectory) {
  // Without a FileName attribute there is no target, so nothing is written and a warning is
  // logged.
  EXPECT_FALSE(Write("Version=\"3\""));
  EXPECT_TRUE(log_->Contains(kLogLevelW, "ENDevOpeF", "WriteDeviceXml FileName tag not found."));
  // A name has to be a plain entry of the device directory: a slash, a single dot or two dots
  // would lead to another place or to a directory. Reading refuses the same names as writing.
  for (const char* name : {"../x.xml", "a/b.xml", ".", ".."}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(Write(std::string("FileName=\"") + name + "\""));
    EXPECT_FALSE(Factory::GetDeviceXmlText(name));
  }
  EXPECT_TRUE(Listing().empty());
  // Listing() shows the device directory only, so a file that had landed elsewhere needs a check
  // of its own.
  EXPECT_FALSE(FileUtil::Exists(root_ / "/usr/local/etc/kestahome/x.xml"));
  EXPECT_FALSE(Factory::GetDeviceXmlText(""));
}

// The scale factor of a "unit" property, read from the smart meter of the echonet-lite node.
class EchonetScaleFactorTest : public test::HostPeerTest {
 protected:
  // Runs one lookup for property 0xE0 against a node whose meter answers its unit property with
  // unitByte, two hex digits. The unit entries are placed next to the property in the same
  // container, which is where the lookup searches for them.
  int16_t Resolve(const std::string& unitEntries, const std::string& unitByte) {
    Poco::XML::DOMParser parser;
    const auto document =
        XmlNode::ParseString(parser, "<c><p Epc=\"0xE0\" Type=\"unit\"/>" + unitEntries + "</c>");
    const XmlNode container(nullptr, document->documentElement());
    // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and this function
    // returns one.
    EXPECT_TRUE(StartNode({"--objects=plant", "--meterunit=" + unitByte})) << node_.Output();
    auto meter = std::make_shared<EchonetLite::EchonetDeviceInfo>();
    meter->eoj_ = 0x028801;
    meter->device_type_ = "SmartMeter";
    // A start value that no case expects, so a lookup that never ran cannot pass for the fallback
    // 0.
    int16_t scale = 99;
    AsHost([&] { scale = Factory::ResolveScaleFactor(0xE0, &container, meter); });
    return scale;
  }
};

// Target is the property whose scale is wanted, in decimal: 224 is 0xE0. Epc is the property to
// read from the device, and when its answer equals value the scale is sf. Here an answer of 01
// gives -1.
const char kUnitEntry[] = "<u Target=\"224\" Epc=\"0xE1\" value=\"0x01\" sf=\"-1\"/>";

TEST_F(EchonetScaleFactorTest, UnitEntryMatchingTheAnswer) {
  // The meter answers 01. The entry for 225 is not for 0xE0 and is skipped, the second asks and
  // finds 01 instead of 0x02, and the third asks again and matches, so sf 5 and 7 are never
  // returned.
  EXPECT_EQ(Resolve(std::string("<u Target=\"225\" Epc=\"0xE1\" value=\"0x01\" sf=\"5\"/>") +
                        "<u Target=\"224\" Epc=\"0xE1\" value=\"0x02\" sf=\"7\"/>" + kUnitEntry,
                    "01"),
            -1);
  // Two reads of the device: the entry of another target is passed over without one.
  EXPECT_EQ(RequestsTo("028801").size(), 2u);
}

// The meter answers 0a and the only entry wants 0x01. With no match left the scale falls back to
// 0, which leaves the value unscaled.
TEST_F(EchonetScaleFactorTest, AnswerOfTenDoesNotMatch) { EXPECT_EQ(Resolve(kUnitEntry, "0a"), 0); }

TEST_F(EchonetScaleFactorTest, UpperCaseValueNeverMatches) {
  // The number is the same, 10, but the comparison is one of texts and the answer is formed with
  // small letters. A definition file therefore has to write such values as 0x0a.
  EXPECT_EQ(Resolve("<u Target=\"224\" Epc=\"0xE1\" value=\"0x0A\" sf=\"-1\"/>", "0a"), 0);
}

TEST(EchonetScaleFactorArgumentsTest, NothingToLookUp) {
  Poco::XML::DOMParser parser;
  const auto document = XmlNode::ParseString(parser, std::string("<c>") + kUnitEntry + "</c>");
  const XmlNode container(nullptr, document->documentElement());
  auto info = std::make_shared<EchonetLite::EchonetDeviceInfo>();
  // Each call lacks one thing: the property, the container or the device to ask. All three end in
  // 0. The container does hold an entry for 0xE0, so the last call shows that a missing device
  // alone is enough to stop the lookup.
  EXPECT_EQ(Factory::ResolveScaleFactor(0, &container, info), 0);
  EXPECT_EQ(Factory::ResolveScaleFactor(0xE0, nullptr, info), 0);
  EXPECT_EQ(Factory::ResolveScaleFactor(0xE0, &container, nullptr), 0);
}

}  // namespace
}  // namespace velk
