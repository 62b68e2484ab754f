// Contacts, alert levels and the logger root attributes.

#include <gtest/gtest.h>

#include <string>

#include "core/LoggerLog.h"
#include "settings/GeneralTestSupport.h"
#include "settings/XmlDataAlert.h"
#include "settings/XmlDataContactList.h"
#include "settings/XmlDataLoggerAttribute.h"

namespace velk {
namespace {

using test::XmlTreeFromText;

// Checks how contacts, alert levels and the root attributes are read from small XML texts. A wrong
// root name gives null, while missing or unreadable values inside a correct root leave defaults
// such as 0, false or an empty string. Repeated children differ: a second group name overwrites
// the first, whereas contacts, alert levels and mail addresses pile up in document order.
TEST(InputContactTest, DefaultsAndFlags) {
  // Contact type 2 must come out as true, so the flag is not limited to the value 1. The empty
  // effective element gives false, the priority x reads as 0, and the second groupName replaces
  // the first.
  auto contact = XmlDataInputContact::Parse(*XmlTreeFromText(
      "<inputContact><contactType>2</contactType><effective></effective>"
      "<priority>x</priority><groupName>g</groupName><groupName>h</groupName></inputContact>"));
  ASSERT_TRUE(contact);
  EXPECT_EQ(contact->GetNo(), 0);
  EXPECT_TRUE(contact->contact_type_);
  EXPECT_FALSE(contact->IsEffective());
  EXPECT_EQ(contact->GetPriority(), 0);
  EXPECT_EQ(contact->GetGroupName(), "h");
  EXPECT_EQ(contact->GetContactName(), "");
}

TEST(ContactListTest, OnlyInputContactsCount) {
  auto list = XmlDataContactList::Parse(
      *XmlTreeFromText("<contactList><inputContact no=\"3\"/><outputContact no=\"4\"/>"
                       "<inputContact no=\"3\"/></contactList>"));
  ASSERT_TRUE(list);
  // Duplicate numbers are allowed.
  ASSERT_EQ(list->GetInputContacts().size(), 2u);
  EXPECT_EQ(list->GetInputContacts()[0]->GetNo(), 3);
  // An empty list is a valid result with no contacts, so callers can tell it from the null
  // returned for a wrong root name.
  auto empty = XmlDataContactList::Parse(*XmlTreeFromText("<contactList/>"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->GetInputContacts().empty());
  EXPECT_FALSE(XmlDataContactList::Parse(*XmlTreeFromText("<ContactList/>")));
}

TEST(AlertTest, LevelWithoutNameIsSkipped) {
  ScopedLogCapture log;
  // A missing level attribute and an empty one are treated alike: the entry is skipped with a
  // warning, hence two log lines. The element named other is ignored silently. Levels stay text,
  // so R1 is as valid as 1.
  auto alert = XmlDataAlert::Parse(*XmlTreeFromText(
      "<alert><alertLevelList level=\"1\"/><alertLevelList><title>t</title></alertLevelList>"
      "<alertLevelList level=\"\"/><other level=\"9\"/><alertLevelList level=\"R1\"/></alert>"));
  ASSERT_TRUE(alert);
  ASSERT_EQ(alert->alert_levels_.size(), 2u);
  EXPECT_EQ(alert->alert_levels_[0]->error_level_, "1");
  EXPECT_EQ(alert->alert_levels_[1]->error_level_, "R1");
  EXPECT_EQ(log->Count("error_level is empty"), 2u);
  EXPECT_TRUE(log->Contains(kLogLevelW, "XmlDatAl", "error_level is empty"));
}

TEST(AlertTest, AddressListsTakeEveryChildInOrder) {
  // Children of the address list count whatever their names are. The empty b keeps its place as an
  // empty string, and the second list is appended, giving 3 + 1 = 4 entries.
  auto level = XmlDataAlert::ParseAlertLevel(
      *XmlTreeFromText("<alertLevelList><senderMailAddressList><a>x@e</a><b></b><c>z@e</c>"
                       "</senderMailAddressList><isEnableNotifyAlert></isEnableNotifyAlert>"
                       "<senderMailAddressList><d>w@e</d></senderMailAddressList>"
                       "<disableOutsideErrorValidTime>abc</disableOutsideErrorValidTime>"
                       "</alertLevelList>"),
      "2");
  ASSERT_TRUE(level);
  EXPECT_EQ(level->error_level_, "2");
  ASSERT_EQ(level->sender_mail_address_list_.size(), 4u);
  EXPECT_EQ(*level->sender_mail_address_list_[0], "x@e");
  EXPECT_EQ(*level->sender_mail_address_list_[1], "");
  EXPECT_EQ(*level->sender_mail_address_list_[2], "z@e");
  EXPECT_EQ(*level->sender_mail_address_list_[3], "w@e");
  EXPECT_EQ(level->is_enable_notify_alert_, 0);
  EXPECT_EQ(level->disable_outside_error_valid_time_, 0);
  EXPECT_FALSE(XmlDataAlert::Parse(*XmlTreeFromText("<alerts/>")));
}

TEST(LoggerAttributeTest, PlantNameLimit) {
  struct Case {
    size_t length;
    bool kept;
  };
  for (const Case& c : {Case{256, true}, Case{257, false}, Case{0, true}}) {
    // A capture per case keeps the line logged for 257 characters from showing up in the next
    // case.
    ScopedLogCapture log;
    const std::string name(c.length, 'p');
    auto attr = XmlDataLoggerAttribute::Parse(
        *XmlTreeFromText("<logger loggerId=\"L\" planeName=\"" + name + "\"/>"));
    ASSERT_TRUE(attr);
    // A name of 257 characters is discarded whole, not cut to 256, and the other attributes are
    // still read.
    EXPECT_EQ(attr->plant_name_, c.kept ? name : "");
    EXPECT_EQ(attr->logger_id_, "L");
    EXPECT_EQ(log->Contains(kLogLevelD, "XmlDatLAtt", "plant_name has a len greater than 256."),
              !c.kept);
  }
}

TEST(LoggerAttributeTest, RegisteredOnlyWithBothIds) {
  struct Case {
    std::string attributes;
    bool registered;
  };
  // An empty loggerId counts as missing, so the last case stays unregistered although both
  // attributes are present.
  for (const Case& c :
       {Case{"", false}, Case{" loggerId=\"L\"", false}, Case{" plantId=\"P\"", false},
        Case{" loggerId=\"L\" plantId=\"P\"", true}, Case{" loggerId=\"\" plantId=\"P\"", false}}) {
    auto attr = XmlDataLoggerAttribute::Parse(*XmlTreeFromText("<logger" + c.attributes + "/>"));
    ASSERT_TRUE(attr);
    EXPECT_EQ(attr->HasLoggerIdAndPlantId(), c.registered) << c.attributes;
  }
  EXPECT_FALSE(XmlDataLoggerAttribute::Parse(*XmlTreeFromText("<Logger loggerId=\"L\"/>")));
}

}  // namespace
}  // namespace velk
