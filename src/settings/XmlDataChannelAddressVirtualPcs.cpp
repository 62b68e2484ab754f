// The virtual PCS lookup that reads the stored settings file. It lives apart from the address
// parser so that code which only parses addresses does not pull in the settings manager.

#include "settings/SystemSettingXmlManager.h"
#include "settings/XmlDataChannelAddress.h"

namespace velk {

std::shared_ptr<const XmlDataChannelAddress> XmlDataChannelAddress::FindVirtualPcsAddress(
    const std::string& serialNumber, const AddressVector* addresses) {
  if (addresses == nullptr) return nullptr;
  std::unique_ptr<XmlNode> stored =
      SystemSettingXmlManager::GetInstance()->GetSystemSettingXmlText();
  return FindVirtualPcsAddress(serialNumber, addresses, stored.get());
}

}  // namespace velk
