// The virtual PCS lookup that reads SystemSetting.xml as stored rather than the parsed records.

#include <gtest/gtest.h>

#include <string>

#include "core/FileUtil.h"
#include "settings/GeneralTestSupport.h"
#include "settings/XmlDataChannelList.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

TEST(DevicesVirtualPcsStoredTest, ReadsTheStoredFileNotTheRecords) {
  test::TempRoot root;
  auto channels = XmlDataChannelList::Parse(*test::XmlTreeFromText(
      "<channelList><channel no=\"4\"><addressList><address no=\"3\"/><address no=\"7\"/>"
      "</addressList></channel></channelList>"));
  const auto& addresses = channels->GetChannels().at(0)->GetAddressList();

  // The fixture names address 7 for the household device HS-SN.
  const std::string path = FileUtil::GetInstance()->GetSystemSettingPath();
  ASSERT_EQ(path.rfind(root.path(), 0), 0u) << path;
  root.WriteFile(path.substr(root.path().size()), test::ReadFixture("devices_system_setting.xml"));
  auto found = XmlDataChannelAddress::FindVirtualPcsAddress("HS-SN", &addresses);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->no_, 7);
  EXPECT_FALSE(XmlDataChannelAddress::FindVirtualPcsAddress("HS-SN", nullptr));

  // A changed file is read again on every call.
  std::string text = test::ReadFixture("devices_system_setting.xml");
  const std::string from = "<virtualPcsCommunicationAddress>7<";
  text.replace(text.find(from), from.size(), "<virtualPcsCommunicationAddress>3<");
  root.WriteFile(path.substr(root.path().size()), text);
  found = XmlDataChannelAddress::FindVirtualPcsAddress("HS-SN", &addresses);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->no_, 3);
}

}  // namespace
}  // namespace velk
