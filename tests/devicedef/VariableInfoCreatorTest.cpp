// Creating typed variables from "lggrdev:VariableInfo" elements: the type table, device-group
// filters, per-group attribute replacement and bad input.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "core/LoggerLog.h"
#include "devicedef/VariableBitfield.h"
#include "devicedef/VariableChar.h"
#include "devicedef/VariableFloat.h"
#include "devicedef/VariableHexbinary.h"
#include "devicedef/VariableInfoCreator.h"
#include "devicedef/VariableInt16.h"
#include "devicedef/VariableInt32.h"
#include "devicedef/VariableTestSupport.h"
#include "settings/IgnoreDeviceSettingXmlManager.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

using test::MakeVariable;
using test::VariableElement;

// The tag is part of the log expectations below, which match on level, tag and text together.
const char kTag[] = "VarInfC";

// Holds a reference because type_info cannot be copied; the objects that typeid names live until
// the program ends.
struct TypeCase {
  const char* type;
  const std::type_info& cls;
};

// Several names share a class: the csv spellings and both unknown names give VariableUnknown, and
// schedule gives VariableUInt16. The lookup is case-sensitive apart from the spellings listed
// here; RejectedElements shows that Int16 is refused.
TEST(VariableInfoCreatorTest, TypeTableSelectsTheClass) {
  const TypeCase cases[] = {
      {"char", typeid(VariableChar)},
      {"int16", typeid(VariableInt16)},
      {"int32", typeid(VariableInt32)},
      {"int32S", typeid(VariableInt32S)},
      {"int64", typeid(VariableInt64)},
      {"uint16", typeid(VariableUInt16)},
      {"uint24", typeid(VariableUInt24)},
      {"uint32", typeid(VariableUInt32)},
      {"uint32S", typeid(VariableUInt32S)},
      {"uint64", typeid(VariableUInt64)},
      {"bitfield8", typeid(VariableBitfield8)},
      {"bitfield16", typeid(VariableBitfield16)},
      {"bitfield32", typeid(VariableBitfield32)},
      {"hexBinary", typeid(VariableHexbinary)},
      {"hexBinary2", typeid(VariableHexbinary2)},
      {"hexBinary3", typeid(VariableHexbinary3)},
      {"hexBinary4", typeid(VariableHexbinary4)},
      {"float", typeid(VariableFloat)},
      {"string", typeid(VariableString)},
      {"csv", typeid(VariableUnknown)},
      {"CSV", typeid(VariableUnknown)},
      {"Csv", typeid(VariableUnknown)},
      {"unknownbinary", typeid(VariableUnknown)},
      {"unknown", typeid(VariableUnknown)},
      {"unit", typeid(VariableUnit)},
      {"schedule", typeid(VariableUInt16)},
  };
  for (const TypeCase& c : cases) {
    // Type is the one attribute given, so this also shows that creation needs no name, address or
    // id.
    VariablePtr v = MakeVariable({{"Type", c.type}});
    ASSERT_NE(v, nullptr) << c.type;
    // Comparing typeid demands the exact class; a dynamic_cast would also accept a derived one and
    // hide a wrong table row.
    EXPECT_EQ(typeid(*v), c.cls) << c.type;
    // A clone keeps the class.
    VariablePtr clone = v->CloneShared();
    EXPECT_EQ(typeid(*clone), c.cls) << c.type;
  }
}

// Numbers follow C prefixes: 0x10 is 16, and 012 is 1 * 8 + 2 = 10. Attributes without a field of
// their own stay reachable through GetProperty.
TEST(VariableInfoCreatorTest, FieldsAndProperties) {
  VariablePtr v = MakeVariable({{"Type", "int16"},
                                {"Name", "Power"},
                                {"Unit", "kW"},
                                {"ScaleFactor", "2"},
                                {"MeasurementId", "101100"},
                                {"Address", "0x10"},
                                {"Memory", "1"},
                                {"Bit", "3"},
                                {"DefaultValue", "012"},
                                {"VariableOffset", "1.5"},
                                {"Custom", "c"}});
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->GetName(), "Power");
  EXPECT_EQ(v->GetUnit(), "kW");
  EXPECT_EQ(v->GetScaleFactor(), 2);
  EXPECT_EQ(v->GetMeasurementId(), "101100");
  EXPECT_EQ(v->GetAddress(), 16);
  EXPECT_EQ(v->GetMemory(), "1");
  EXPECT_EQ(v->GetBit(), 3);
  EXPECT_EQ(v->GetDefaultNumber(), 10);  // leading zero: octal
  EXPECT_DOUBLE_EQ(v->GetVariableOffset(), 1.5);
  EXPECT_EQ(v->GetProperty("Custom"), "c");
  // A missing property reads as empty text, so a caller cannot tell it from one that was set to
  // nothing.
  EXPECT_EQ(v->GetProperty("Absent"), "");
  // The branch stays empty until SetBranchNumber is called; creation does not default it to 00.
  EXPECT_EQ(v->GetBranchNumber(), "");
}

// Bad numbers do not stop creation. Parsing keeps the leading digits, so 12abc gives 12, and text
// without any gives 0.
TEST(VariableInfoCreatorTest, NumbersThatAreNotNumbers) {
  VariablePtr v = MakeVariable(
      {{"Type", "int16"}, {"Address", "12abc"}, {"ScaleFactor", "x"}, {"VariableOffset", "y"}});
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->GetAddress(), 12);
  EXPECT_EQ(v->GetScaleFactor(), 0);
  EXPECT_DOUBLE_EQ(v->GetVariableOffset(), 0.0);
}

TEST(VariableInfoCreatorTest, RejectedElements) {
  ScopedLogCapture capture;
  EXPECT_EQ(MakeVariable({{"Name", "NoType"}}), nullptr);
  // The element carries a valid Type, so its name is what makes Create return null.
  XmlNode other("lggrdev:Other");
  other.SetAttribute("Type", "int16");
  EXPECT_EQ(VariableInfoCreator::Create(other), nullptr);
  // Both rejections so far are silent. This has to be checked before the unknown types below,
  // because those do write to the log.
  EXPECT_TRUE(capture->Lines().empty());

  EXPECT_EQ(MakeVariable({{"Type", "Int16"}}), nullptr);
  EXPECT_TRUE(capture->Contains(kLogLevelW, kTag, "unknown type. [Int16]"));
  // A type taken from a file cannot put control characters into the log.
  EXPECT_EQ(MakeVariable({{"Type", "bad\ntype"}}), nullptr);
  // The newline is removed, not replaced, so the two halves join into badtype.
  EXPECT_TRUE(capture->Contains(kLogLevelW, kTag, "unknown type. [badtype]"));
}

// A variable is dropped when a group in IgnoreDev also appears in DevGroup: 3 is in 1,3 and
// discards it, while 2 is not and leaves it in place.
TEST(VariableInfoCreatorTest, IgnoreDevAgainstDevGroup) {
  ScopedLogCapture capture;
  EXPECT_EQ(
      MakeVariable({{"Type", "int16"}, {"Name", "P"}, {"DevGroup", "1,3"}, {"IgnoreDev", "3"}}),
      nullptr);
  EXPECT_TRUE(capture->Contains(kLogLevelV, kTag, " name:P IgnoreDev:3 DevGroup:1,3 discard."));
  EXPECT_NE(
      MakeVariable({{"Type", "int16"}, {"Name", "P"}, {"DevGroup", "1,3"}, {"IgnoreDev", "2"}}),
      nullptr);
}

TEST(VariableInfoCreatorTest, IgnoreDeviceSettingDropsNamedVariables) {
  test::TempRoot root;
  // The setting names group 3, file pcs and variable P. All three must match the element before it
  // is dropped.
  root.WriteFile("/var/local/kestahome/function/ignore/IgnoreDeviceSetting.xml",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ignoreDeviceSetting>"
                 "<groupDev group=\"3\"><devXml fileName=\"pcs\"><ignoreNameList>"
                 "<ignoreName>P</ignoreName></ignoreNameList></devXml></groupDev>"
                 "</ignoreDeviceSetting>\n");
  // The manager is a singleton that may have loaded earlier, so it has to read again after the
  // file is written and before the first variable is created.
  IgnoreDeviceSettingXmlManager::GetInstance()->ReloadForTest();
  ScopedLogCapture capture;
  EXPECT_EQ(
      MakeVariable({{"Type", "int16"}, {"Name", "P"}, {"DevGroup", "1,3"}, {"FileName", "pcs"}}),
      nullptr);
  // The IgnoreDev part is blank because the element has no such attribute; the drop comes from the
  // setting alone.
  EXPECT_TRUE(
      capture->Contains(kLogLevelV, kTag, " name:P xml:pcs IgnoreDev: DevGroup:1,3 discard."));
  // Q shares the group and file but not the name, so it is created.
  EXPECT_NE(
      MakeVariable({{"Type", "int16"}, {"Name", "Q"}, {"DevGroup", "1,3"}, {"FileName", "pcs"}}),
      nullptr);
  // The name and file match here, but the element belongs to group 1 alone, so the entry for group
  // 3 does not apply.
  EXPECT_NE(
      MakeVariable({{"Type", "int16"}, {"Name", "P"}, {"DevGroup", "1"}, {"FileName", "pcs"}}),
      nullptr);
  // The singleton outlives this test. Emptying the file and reloading clears the entry, so later
  // tests can create a P in group 3; this must happen while the temporary root still exists.
  root.WriteFile("/var/local/kestahome/function/ignore/IgnoreDeviceSetting.xml", "");
  IgnoreDeviceSettingXmlManager::GetInstance()->ReloadForTest();
}

TEST(VariableInfoCreatorTest, GroupValuesReplaceAttributesLaterWins) {
  auto element =
      VariableElement({{"Type", "int16"}, {"Name", "P"}, {"Address", "10"}, {"DevGroup", "1,3"}});
  auto list = std::make_unique<XmlNode>("lggrdev:GroupValueList");
  list->SetAttribute("Name", "Address");
  // The groups stand in the order 3, 1, 2, which differs from DevGroup 1,3. The final 11 thereby
  // proves that the order of the GroupValue elements decides, as following DevGroup would end on
  // 30.
  for (auto [group, text] :
       {std::pair<const char*, const char*>{"3", "30"}, {"1", "11"}, {"2", "22"}}) {
    auto value = std::make_unique<XmlNode>("lggrdev:GroupValue");
    value->SetAttribute("GroupNum", group);
    value->SetText(text);
    list->children.push_back(std::move(value));
  }
  // The second list names an attribute the element does not have; its value is then added as a new
  // property.
  auto extra = std::make_unique<XmlNode>("lggrdev:GroupValueList");
  extra->SetAttribute("Name", "Custom");
  auto value = std::make_unique<XmlNode>("lggrdev:GroupValue");
  value->SetAttribute("GroupNum", "3");
  value->SetText("new");
  extra->children.push_back(std::move(value));
  // The element takes ownership here, so both lists must be filled beforehand; the local pointers
  // are null afterwards.
  element->children.push_back(std::move(list));
  element->children.push_back(std::move(extra));

  ScopedLogCapture capture;
  VariablePtr v = VariableInfoCreator::Create(*element);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->GetAddress(), 11);
  // The replacement reaches the property table as well as the typed field, so the two cannot
  // disagree.
  EXPECT_EQ(v->GetProperty("Address"), "11");
  EXPECT_EQ(v->GetProperty("Custom"), "new");
  EXPECT_TRUE(capture->Contains(kLogLevelV, kTag, "replace grp:3 attr[Address]:10->30"));
  // The old value shown is 30 and not 10, since each replacement works on the result of the one
  // before.
  EXPECT_TRUE(capture->Contains(kLogLevelV, kTag, "replace grp:1 attr[Address]:30->11"));
  // Group 2 is not in DevGroup, so its value is never applied.
  EXPECT_FALSE(capture->ContainsText("->22"));
}

}  // namespace
}  // namespace velk
