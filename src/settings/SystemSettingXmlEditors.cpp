// The editors of SystemSetting.xml: single settings changed by other parts of the system, saved,
// and pushed to the server.

#include <Poco/Exception.h>

#include <cstdio>
#include <exception>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "logs/OutputScheduleLog.h"
#include "settings/SettingsPublisher.h"
#include "settings/SystemSettingXmlManager.h"

namespace velk {

namespace {

// Logged when a push is refused on the server link route; the cloud cooperation editors pass their
// own messages.
const char kSendFail[] = "Could not snd SystemSetting.xml to the cloud.";
// Kept as text because it is spliced into the channel lookup path, stored as virtualPcsInterface
// and put in front of the relocated address. CreateElectricityMeterElement writes its
// rs485Interface as a separate literal.
const char kEchonetChannelNo[] = "4";

// Replaces the text of the key at `path`, or appends a new child of that name to the element
// at `parentPath`. False when neither exists.
bool SetKey(XmlNode* root, const std::string& path, const std::string& parentPath,
            const std::string& value) {
  // An existing key is changed in place, so its position among its siblings stays the same.
  if (XmlNode* node = root->Find(path)) {
    node->SetText(value);
    return true;
  }
  XmlNode* parent = root->Find(parentPath);
  if (parent == nullptr) return false;
  const auto slash = path.rfind('/');
  // The new element is named after the last path segment: "general/pvStartupDate" gives
  // "pvStartupDate", and a path without a slash is used whole. The caller must pass a parentPath
  // that matches the rest of the path, since the two are not compared.
  auto child =
      std::make_unique<XmlNode>(slash == std::string::npos ? path : path.substr(slash + 1));
  child->SetText(value);
  parent->children.push_back(std::move(child));
  return true;
}

// The first child of that name, or null.
XmlNode* FirstChild(XmlNode* node, const std::string& name) {
  // Accepting null lets a caller pass on the result of a failed lookup. Empty child slots are
  // skipped too, as a tree may hold absent children.
  if (node == nullptr) return nullptr;
  for (auto& child : node->children) {
    if (child && child->name == name) return child.get();
  }
  return nullptr;
}

// The first child of that name gets the text; a new child is appended when there is none.
void SetChildText(XmlNode* node, const std::string& name, const std::string& value) {
  if (XmlNode* child = FirstChild(node, name)) {
    child->SetText(value);
    return;
  }
  auto child = std::make_unique<XmlNode>(name);
  child->SetText(value);
  node->children.push_back(std::move(child));
}

// Appends without looking for an existing child of that name. The callers use it on elements they
// have just built; for an element already in the tree, SetChildText avoids a duplicate.
void AppendChild(XmlNode* node, const std::string& name, const std::string& value) {
  auto child = std::make_unique<XmlNode>(name);
  child->SetText(value);
  node->children.push_back(std::move(child));
}

// The list element at `path` below `deviceList`, appended empty when missing; null without a
// `deviceList`.
XmlNode* DeviceListElement(XmlNode* root, const std::string& listName) {
  if (XmlNode* list = root->Find("deviceList/" + listName)) return list;
  XmlNode* deviceList = root->Find("deviceList");
  if (deviceList == nullptr) return nullptr;
  deviceList->children.push_back(std::make_unique<XmlNode>(listName));
  // The tree keeps ownership. The pointer stays good when more siblings are appended, because the
  // container moves the owning pointers and not the nodes, but it must not be used after the tree
  // is gone.
  return deviceList->children.back().get();
}

std::unique_ptr<XmlNode> EchonetDeviceElement(const std::string& tag, const std::string& no,
                                              const std::string& name, const std::string& model,
                                              const std::string& serial) {
  auto element = std::make_unique<XmlNode>(tag);
  element->SetAttribute("deviceName", name);
  element->SetAttribute("model", model);
  // A new device starts unmarked; with "1" here, the next ReplaceMarkedEchonetDevice call could
  // take it for a device waiting to be replaced.
  AppendChild(element.get(), "replace", "0");
  AppendChild(element.get(), "enable_summary", "1");
  // SetVirtualPcsInterface later finds a device by comparing this child with the paired address.
  AppendChild(element.get(), "communicationAddress", no);
  AppendChild(element.get(), "serialNumber", serial);
  return element;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared steps
// ---------------------------------------------------------------------------------------------

bool SystemSettingXmlManager::SaveWithoutBackup() {
  Poco::Mutex::ScopedLock lock(mutex_);
  // The shared pointer keeps this tree alive for the whole write, and without a loaded tree
  // nothing is written.
  std::shared_ptr<const XmlNode> root = GetRootNode();
  if (!root) return false;
  return root->WriteFile(FileUtil::GetInstance()->GetSystemSettingPath());
}

// Takes an edited tree through validation, loading and saving, in that order. Loading comes before
// saving so that a tree the records refuse never reaches the disk. Ownership of the tree passes to
// the load, so the caller cannot use it afterwards.
bool SystemSettingXmlManager::LoadAndSaveEdit(std::unique_ptr<XmlNode> working,
                                              const XmlNode* /*pristine*/) {
  ValidateLoggerAttributes(working.get(), true);
  if (!LoadFromString(std::move(working))) {
    // The records are still those of the file on disk.
    LoggerLog::E(kLogTag, "Edit load fail.");
    return false;
  }
  if (!Save()) {
    LoggerLog::E(kLogTag, "Edit save fail.");
    // The file kept its content; the records follow it again.
    LoadFromString(GetSystemSettingXmlText());
    return false;
  }
  return true;
}

// Saves the edit and, if the route is switched on, offers it to the server. The result is true for
// an edit that was saved and either needed no push or was accepted; it is false when loading or
// saving failed or the server refused. The optional pushed flag tells the two kinds of success
// apart. Callers hold edit_mutex_ and hand over both trees.
bool SystemSettingXmlManager::CommitEdit(std::unique_ptr<XmlNode> working,
                                         std::unique_ptr<XmlNode> pristine, PushRoute route,
                                         const std::string& failureMessage,
                                         const std::string& successMessage, bool* pushed) {
  // Cleared before anything can fail, so each early return leaves it false.
  if (pushed != nullptr) *pushed = false;
  // Only a raw pointer to pristine is lent here; the tree itself must stay with this method for a
  // possible roll back.
  if (!LoadAndSaveEdit(std::move(working), pristine.get())) return false;

  bool push = false;
  if (route == PushRoute::kCloudCooperation) {
    const auto general = GetGeneral();
    // Read after the edit was loaded, so the decision rests on the settings as edited. Without a
    // general record there is no push.
    push = general && general->IsCloudCooperation();
  } else {
    push = IsServerLinkEnabled();
  }
  if (!push) return true;

  // The wait for the server holds only the editors' lock.
  bool accepted = false;
  if (route == PushRoute::kCloudCooperation) {
    // Until a real publisher is installed the default one answers false, which leads straight into
    // the roll back below.
    accepted = SettingsPublisher::Get().PushSystemSetting();
  } else {
    accepted = SettingsPublisher::Get().SyncWithCloud();
  }
  if (!accepted) {
    LoggerLog::E(kLogTag, failureMessage);
    // The backup copy already holds the file from before the edit; it is not overwritten with
    // the refused one.
    if (!LoadFromString(std::move(pristine)) || !SaveWithoutBackup()) {
      LoggerLog::E(kLogTag, "Edit roll back fail.");
    }
    // The edit is reported as failed even when the roll back worked, because the requested value
    // is no longer in force.
    return false;
  }
  if (!successMessage.empty()) VELK_LOG_D(kLogTag, successMessage);
  if (pushed != nullptr) *pushed = true;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Editors
// ---------------------------------------------------------------------------------------------

bool SystemSettingXmlManager::AppendFacilityCertifiedCapacity(const std::string& capacity) {
  // Held from reading the tree until the push has been answered. Two editors therefore cannot
  // start from the same state and overwrite each other's change, at the price that a slow server
  // also delays the next editor.
  Poco::Mutex::ScopedLock lock(edit_mutex_);
  const char kName[] = "AppendFacilityCertifiedCapacity";
  VELK_LOG_D(kLogTag, std::string(kName) + " certified_capacity:" + capacity);
  try {
    std::unique_ptr<XmlNode> working = GetSystemSettingXmlText();
    // A second, independent copy is needed: the first is altered and given away, while this one
    // stays untouched for CommitEdit to restore if the server refuses.
    std::unique_ptr<XmlNode> pristine = GetSystemSettingXmlText();
    if (!working || !pristine) return false;
    const XmlNode* current = working->Find("general/facilityCertifiedCapacity");
    // An unchanged value succeeds without a save or a push. The comparison is textual, so "5" and
    // "5.0" count as different.
    if (current != nullptr && current->text == capacity) return true;
    if (!SetKey(working.get(), "general/facilityCertifiedCapacity", "general", capacity)) {
      LoggerLog::E(kLogTag, std::string(kName) + " general not found.");
      return false;
    }
    return CommitEdit(std::move(working), std::move(pristine), PushRoute::kCloudCooperation,
                      std::string(kName) + " " + "Could not snd SystemSetting.xml to the cloud.",
                      std::string(kName) + " Could snd SystemSetting.xml to the cloud.", nullptr);
  } catch (const std::exception& e) {
    LoggerLog::E(kLogTag, std::string(kName) + " fail. [" + e.what() + "]");
  }
  return false;
}

// Sets up to three keys, chosen by bits in flags: 1 for the plant id, 2 for the schedule server
// url, 4 for stand-alone. With flags 5 the id and the stand-alone value are written and url is
// ignored. With flags 0 no key changes, yet the tree is still saved, offered to the server and
// reloaded.
bool SystemSettingXmlManager::ChangeOutputControlSettings(int flags, const std::string& plantId,
                                                          const std::string& url,
                                                          const std::string& standAlone) {
  Poco::Mutex::ScopedLock lock(edit_mutex_);
  const std::string kName = "ChangeOutputControlSettings";
  VELK_LOG_D(kLogTag, kName + " flag:" + std::to_string(flags) + ", id:" + plantId +
                          ", url:" + url + ", alone:" + standAlone);
  try {
    std::unique_ptr<XmlNode> working = GetSystemSettingXmlText();
    std::unique_ptr<XmlNode> pristine = GetSystemSettingXmlText();
    if (!working || !pristine) return false;
    struct Key {
      int bit;
      const char* path;
      // A reference to the caller's argument, which outlives this local table.
      const std::string& value;
      const char* scheduleVerb;
    };
    const Key keys[] = {{1, "general/outputControlPlantId", plantId, "ud"},
                        {2, "general/outputScheduleInformationServerUrl", url, "update"},
                        {4, "general/outputControlStandAlone", standAlone, "ud"}};
    for (const Key& key : keys) {
      if ((flags & key.bit) == 0) continue;
      if (!SetKey(working.get(), key.path, "general", key.value)) {
        LoggerLog::E(kLogTag, kName + " general not found.");
        // Nothing has been saved at this point, so leaving drops the working copy along with keys
        // already set in it.
        return false;
      }
      VELK_LOG_D(kLogTag, kName + " ud " + key.path + ":" + key.value);
      OutputScheduleLog::I(kLogTag,
                           kName + " " + key.scheduleVerb + " " + key.path + ":" + key.value);
    }
    bool pushed = false;
    if (!CommitEdit(std::move(working), std::move(pristine), PushRoute::kCloudCooperation,
                    "ChgOCtlSettings Could not snd SystemSetting.xml to the cloud.",
                    "ChgOCtlSettings Could snd SystemSetting.xml to the cloud.", &pushed)) {
      return false;
    }
    // After the push, or without one: the controls take the new settings.
    Load();
    return true;
  } catch (const std::exception& e) {
    LoggerLog::E(kLogTag, kName + " fail. [" + e.what() + "]");
  }
  return false;
}

bool SystemSettingXmlManager::UpdateUseParticularThreshold(const std::string& value) {
  Poco::Mutex::ScopedLock lock(edit_mutex_);
  try {
    std::unique_ptr<XmlNode> working = GetSystemSettingXmlText();
    std::unique_ptr<XmlNode> pristine = GetSystemSettingXmlText();
    if (!working || !pristine) return false;
    // Only the last segment can be created. The selfConsumptionControl element must exist already,
    // otherwise the edit is given up before anything is saved.
    if (!SetKey(working.get(), "general/selfConsumptionControl/useParticularThreshold",
                "general/selfConsumptionControl", value)) {
      LoggerLog::E(kLogTag, "UdUseParticularThreshold general/selfConsumptionControl not found.");
      return false;
    }
    return CommitEdit(std::move(working), std::move(pristine), PushRoute::kCloudCooperation,
                      "UdUseParticularThreshold sync cloud fail",
                      "UdUseParticularThreshold sync cloud success", nullptr);
  } catch (const std::exception& e) {
    LoggerLog::E(kLogTag, std::string("UdUseParticularThreshold fail. [") + e.what() + "]");
  }
  return false;
}

bool SystemSettingXmlManager::UpdatePvStartupDate(const std::string& date) {
  Poco::Mutex::ScopedLock lock(edit_mutex_);
  try {
    std::unique_ptr<XmlNode> working = GetSystemSettingXmlText();
    std::unique_ptr<XmlNode> pristine = GetSystemSettingXmlText();
    if (!working || !pristine) return false;
    if (!SetKey(working.get(), "general/pvStartupDate", "general", date)) {
      LoggerLog::E(kLogTag, "UpdatePvStartupDate general not found.");
      return false;
    }
    // This edit follows the server link switch, not cloud cooperation. The empty success text
    // keeps CommitEdit from logging an accepted push.
    return CommitEdit(std::move(working), std::move(pristine), PushRoute::kServerLink, kSendFail,
                      "", nullptr);
  } catch (const std::exception& e) {
    LoggerLog::E(kLogTag, std::string("UpdatePvStartupDate fail. [") + e.what() + "]");
  }
  return false;
}

// Fills in device details that are still blank and never replaces one that is already there. If
// the echonetDeviceInfo block is missing, it is created with all four children.
bool SystemSettingXmlManager::UpdateEchonetDeviceInfo(const std::string& pcsSerial,
                                                      const std::string& storageBatterySerial,
                                                      const std::string& gatewaySerial,
                                                      const std::string& storageBatteryRevision) {
  Poco::Mutex::ScopedLock lock(edit_mutex_);
  try {
    std::unique_ptr<XmlNode> working = GetSystemSettingXmlText();
    std::unique_ptr<XmlNode> pristine = GetSystemSettingXmlText();
    if (!working || !pristine) return false;
    // Pairs each child tag with a pointer to its argument, so the fill loop and the block builder
    // share one list and no strings are copied.
    const std::pair<const char*, const std::string*> values[] = {
        {"pcsSerial", &pcsSerial},
        {"storageBatterySerial", &storageBatterySerial},
        {"pelmoSerial", &gatewaySerial},
        {"storageBatteryRevision", &storageBatteryRevision}};
    bool changed = false;
    if (XmlNode* info = working->Find("general/echonetDeviceInfo")) {
      for (auto& child : info->children) {
        // A child with text is left alone: a stored pcsSerial of "A1" survives a call with "B2". A
        // tag that is absent from an existing block is not added.
        if (!child || !child->text.empty()) continue;
        for (const auto& [name, value] : values) {
          if (child->name == name) {
            child->SetText(*value);
            changed = true;
          }
        }
      }
    } else {
      XmlNode* general = working->Find("general");
      if (general == nullptr) {
        LoggerLog::E(kLogTag, "UpdateEchonetDeviceInfo general not found.");
        return false;
      }
      auto block = std::make_unique<XmlNode>("echonetDeviceInfo");
      // Empty values get a child as well, which leaves a blank that a later call can fill.
      for (const auto& [name, value] : values) AppendChild(block.get(), name, *value);
      general->children.push_back(std::move(block));
      changed = true;
    }
    // With no blank filled, the tree is still validated, loaded and saved, but the server is not
    // contacted.
    if (!changed) return LoadAndSaveEdit(std::move(working), pristine.get());
    return CommitEdit(std::move(working), std::move(pristine), PushRoute::kServerLink, kSendFail,
                      "", nullptr);
  } catch (const std::exception& e) {
    LoggerLog::E(kLogTag, std::string("UpdateEchonetDeviceInfo fail. [") + e.what() + "]");
  }
  return false;
}

// Registers a discovered device in two places of the same tree: its device list and the address
// list of the channel. If the device list has an entry marked for replacement, that entry and its
// address are rewritten; otherwise new ones are appended. The method owns node, raises counter
// only for an appended address, and sets outNo only for a replacement.
bool SystemSettingXmlManager::UpdateEchonetDeviceList(std::unique_ptr<XmlNode> node,
                                                      const std::string& serial, int& counter,
                                                      const std::string& pairedNo,
                                                      std::string& outNo) {
  if (!node) return false;
  Poco::Mutex::ScopedLock lock(edit_mutex_);
  try {
    // These are copies, because node is moved into the tree further down while its address is
    // still needed for the relocation report.
    const std::string type = node->GetChildText("type");
    const std::string name = node->GetChildText("deviceName");
    const std::string model = node->GetChildText("model");
    const std::string no = node->GetAttribute("no");

    std::unique_ptr<XmlNode> working = GetSystemSettingXmlText();
    std::unique_ptr<XmlNode> pristine = GetSystemSettingXmlText();
    if (!working || !pristine) return false;
    std::string replaced;

    struct EchonetList {
      const char* type;
      const char* list;
      std::unique_ptr<XmlNode> (*create)(const std::string&, const std::string&, const std::string&,
                                         const std::string&);
    };
    // Ties a device type to its list element and to the builder for a new entry. Another type of
    // the same shape needs just a row here and a builder with this signature.
    static const EchonetList kLists[] = {
        {"HouseHoldSolarPowerGeneration", "houseHoldSolarPowerGenerationDeviceList",
         &SystemSettingXmlManager::CreateHouseHoldSolarPowerGenerationDeviceElement},
        {"StorageBattery", "storageBatteryDeviceList",
         &SystemSettingXmlManager::CreateStorageBatteryDeviceElement},
        {"SmartMeter", "smartMeterDeviceList",
         &SystemSettingXmlManager::CreateSmartMeterDeviceElement}};
    bool known = false;
    for (const auto& entry : kLists) {
      if (type != entry.type) continue;
      known = true;
      XmlNode* list = DeviceListElement(working.get(), entry.list);
      if (list == nullptr) {
        LoggerLog::E(kLogTag, "UpdateEchonetDeviceList deviceList not found.");
        return false;
      }
      // Returns the previous name of the device it replaced. An empty result is taken as no marked
      // device, and a new entry is appended instead.
      replaced = ReplaceMarkedEchonetDevice(list, no, name, model, serial);
      if (replaced.empty()) list->children.push_back(entry.create(no, name, model, serial));
    }
    // This type has no row in the table because it goes into the meter list, always as a new
    // entry, and has to be linked to a paired device. Since replaced stays empty, its address is
    // appended below.
    if (!known && type == "UniversalMeter") {
      XmlNode* meters = DeviceListElement(working.get(), "electricityMeterList");
      if (meters == nullptr) {
        LoggerLog::E(kLogTag, "UpdateEchonetDeviceList deviceList not found.");
        return false;
      }
      meters->children.push_back(CreateElectricityMeterElement(no, name));
      // A failed link is logged but does not stop the edit, so the meter is added even when no
      // device has the paired address.
      if (!SetVirtualPcsInterface(
              DeviceListElement(working.get(), "houseHoldSolarPowerGenerationDeviceList"),
              kEchonetChannelNo, no, pairedNo)) {
        LoggerLog::E(kLogTag, "Could not Set VirtualPcsInf.");
      }
    }

    if (replaced.empty()) {
      // The path comes out as "channelList/channel[no:4]/addressList".
      XmlNode* addressList = working->Find(std::string("channelList/channel[no:") +
                                           kEchonetChannelNo + "]/addressList");
      if (addressList == nullptr) return false;
      XmlNode* channelList = working->Find("channelList");
      if (channelList == nullptr) return false;
      // Raised only after both lookups succeeded, so a missing element uses up no number. A
      // counter of 7 becomes 8, and maxDeviceId is stored as "8".
      ++counter;
      channelList->SetAttribute("maxDeviceId", std::to_string(counter));
      // The tree owns the node from here on, and the local pointer is null.
      addressList->children.push_back(std::move(node));
    } else {
      XmlNode* addressList = working->Find(std::string("channelList/channel[no:") +
                                           kEchonetChannelNo + "]/addressList");
      // A null addressList needs no check here: the call returns an empty string for it, which
      // ends the edit on the next line. The same happens when no address carries the replaced
      // device's old name.
      outNo = UpdateReplacedChannelAddress(addressList, node.get(), replaced, name, model);
      if (outNo.empty()) return false;
    }

    bool pushed = false;
    if (!CommitEdit(std::move(working), std::move(pristine), PushRoute::kServerLink, kSendFail, "",
                    &pushed)) {
      return false;
    }
    // Without a push there is no server to inform, so the relocation report is left out.
    if (!pushed) return true;
    // Channel and address are joined with a semicolon: address "12" is reported as "4;12". This
    // runs after the commit, so a refusal returns false although the edit itself stays saved and
    // accepted.
    if (!SettingsPublisher::Get().SendRelocateDeviceList(
            {std::string(kEchonetChannelNo) + ";" + no})) {
      LoggerLog::W(kLogTag, "Snd RelocateDevice fail.");
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    LoggerLog::E(kLogTag, std::string("UpdateEchonetDeviceList fail. [") + e.what() + "]");
  }
  return false;
}

// Enables purchaseMeterControl on the named meter and brings its children in line with settings.
// This edit is saved but never pushed, so there is no roll back and no second copy is made.
bool SystemSettingXmlManager::UpdatePulseElectricityMeterList(
    const std::string& meterName, const std::map<std::string, std::string>& settings) {
  Poco::Mutex::ScopedLock lock(edit_mutex_);
  try {
    std::unique_ptr<XmlNode> working = GetSystemSettingXmlText();
    if (!working) return false;
    XmlNode* list = working->Find("deviceList/pulseElectricityMeterList");
    if (list == nullptr) {
      LoggerLog::E(kLogTag, "not exists deviceList/pulseElectricityMeterList");
      return false;
    }
    bool changed = false;
    for (auto& meter : list->children) {
      // The loop does not stop at the first match, so meters sharing the name are all updated. If
      // none matches, the method still returns true.
      if (!meter || meter->GetAttribute("meterName") != meterName) continue;
      if (XmlNode* control = FirstChild(meter.get(), "purchaseMeterControl")) {
        // Only real differences set changed; that keeps a repeated call with the same values from
        // rewriting the file.
        if (control->GetAttribute("enabled") != "1") {
          control->SetAttribute("enabled", "1");
          changed = true;
        }
        for (const auto& [key, value] : settings) {
          // A missing child reads as "": only a value that differs is written.
          if (control->GetChildText(key) == value) continue;
          SetChildText(control, key, value);
          changed = true;
        }
      } else {
        // A meter without the block gets one built whole. Map keys are unique, so plain appending
        // cannot create duplicates.
        auto block = std::make_unique<XmlNode>("purchaseMeterControl");
        block->SetAttribute("enabled", "1");
        for (const auto& [key, value] : settings) AppendChild(block.get(), key, value);
        meter->children.push_back(std::move(block));
        changed = true;
      }
    }
    // When the values were already in place, success is reported without loading or saving.
    if (changed) return LoadAndSaveEdit(std::move(working), nullptr);
    return true;
  } catch (const std::exception& e) {
    LoggerLog::E(kLogTag, std::string("UpdatePulseElectricityMeterList fail. [") + e.what() + "]");
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Element builders and tree operations
// ---------------------------------------------------------------------------------------------

std::string SystemSettingXmlManager::ReplaceMarkedEchonetDevice(XmlNode* list,
                                                                const std::string& no,
                                                                const std::string& name,
                                                                const std::string& model,
                                                                const std::string& serial) {
  if (list == nullptr) return "";
  for (auto& device : list->children) {
    // Only the first device whose replace child is "1" is handled; further marked devices wait for
    // later calls.
    if (!device || device->GetChildText("replace") != "1") continue;
    // Must be read before the attribute is overwritten: UpdateReplacedChannelAddress finds the
    // matching channel address by this old name.
    const std::string oldName = device->GetAttribute("deviceName");
    device->SetAttribute("deviceName", name);
    device->SetAttribute("model", model);
    // Clears the mark, so the next discovered device does not overwrite this one.
    SetChildText(device.get(), "replace", "0");
    SetChildText(device.get(), "communicationAddress", no);
    SetChildText(device.get(), "serialNumber", serial);
    return oldName;
  }
  return "";
}

std::string SystemSettingXmlManager::UpdateReplacedChannelAddress(XmlNode* addressList,
                                                                  const XmlNode* node,
                                                                  const std::string& oldName,
                                                                  const std::string& name,
                                                                  const std::string& model) {
  if (addressList == nullptr || node == nullptr) return "";
  // Fields taken over from the new device's node. A field is written only where the address
  // already has that child, and a field missing from the node blanks it, since a missing child
  // reads as "".
  static const char* const kCopied[] = {"manufacturer",        "modelVersion",
                                        "deviceSettingFile",   "ignoreMeasurementList",
                                        "applyPowerRatioList", "identificationNumber"};
  for (auto& address : addressList->children) {
    if (!address) continue;
    XmlNode* deviceName = FirstChild(address.get(), "deviceName");
    // The old name is the only link between the device list and the address list, so both must
    // have carried the same deviceName before the replacement.
    if (deviceName == nullptr || deviceName->text != oldName) continue;
    deviceName->SetText(name);
    if (XmlNode* child = FirstChild(address.get(), "model")) child->SetText(model);
    for (const char* copied : kCopied) {
      if (XmlNode* child = FirstChild(address.get(), copied)) {
        child->SetText(node->GetChildText(copied));
      }
    }
    // The address keeps its own "no" attribute; the caller passes it on as outNo and treats an
    // empty one as failure.
    return address->GetAttribute("no");
  }
  return "";
}

std::unique_ptr<XmlNode> SystemSettingXmlManager::CreateHouseHoldSolarPowerGenerationDeviceElement(
    const std::string& no, const std::string& name, const std::string& model,
    const std::string& serial) {
  auto element =
      EchonetDeviceElement("houseHoldSolarPowerGenerationDevice", no, name, model, serial);
  // These start blank and are filled by SetVirtualPcsInterface once a meter is paired with this
  // device.
  AppendChild(element.get(), "virtualPcsInterface", "");
  AppendChild(element.get(), "virtualPcsCommunicationAddress", "");
  return element;
}

std::unique_ptr<XmlNode> SystemSettingXmlManager::CreateStorageBatteryDeviceElement(
    const std::string& no, const std::string& name, const std::string& model,
    const std::string& serial) {
  // Needs nothing beyond the common fields; the separate method exists to fit the create column of
  // the type table.
  return EchonetDeviceElement("storageBatteryDevice", no, name, model, serial);
}

std::unique_ptr<XmlNode> SystemSettingXmlManager::CreateSmartMeterDeviceElement(
    const std::string& no, const std::string& name, const std::string& model,
    const std::string& serial) {
  return EchonetDeviceElement("smartMeterDevice", no, name, model, serial);
}

std::unique_ptr<XmlNode> SystemSettingXmlManager::CreateElectricityMeterElement(
    const std::string& no, const std::string& name) {
  auto meter = std::make_unique<XmlNode>("electricityMeter");
  meter->SetAttribute("meterName", name);
  // Name and address are the only values that vary here. The remaining attributes and children are
  // fixed starting values, and the meter begins with use "0".
  meter->SetAttribute("use", "0");
  meter->SetAttribute("model", "AIPCS");
  meter->SetAttribute("serial", "");
  auto settings = std::make_unique<XmlNode>("alternatePcsSettings");
  // The text is a std::string rather than a pointer because the list mixes literals with the
  // address passed in.
  const std::pair<const char*, std::string> children[] = {
      {"rs485Interface", "4"},    {"communicationAddress", no},
      {"timeout", "500"},         {"rs485Mode", "1"},
      {"ExpressionNo", "0"},      {"delimiterType", "1"},
      {"delimiterBytes", "0"},    {"ratedOutput", "0"},
      {"solarBatteryPower", "0"}, {"selectedModuleField", "1"},
      {"deviceVt1", "110"},       {"deviceVt2", "110"},
      {"deviceCt1", "5"},         {"deviceCt2", "5"}};
  for (const auto& [tag, text] : children) AppendChild(settings.get(), tag, text);
  meter->children.push_back(std::move(settings));
  return meter;
}

bool SystemSettingXmlManager::SetVirtualPcsInterface(XmlNode* list, const std::string& iface,
                                                     const std::string& no,
                                                     const std::string& target) {
  // The check on target is needed because a missing communicationAddress reads as "": an empty
  // target would match the first device without an address.
  if (list == nullptr || no.empty() || target.empty()) return false;
  for (auto& device : list->children) {
    if (!device || device->GetChildText("communicationAddress") != target) continue;
    // With iface "4", no "5" and target "3", the device at address "3" gets virtualPcsInterface
    // "4" and virtualPcsCommunicationAddress "5". Missing children are created, so devices stored
    // without them can be linked too.
    SetChildText(device.get(), "virtualPcsInterface", iface);
    SetChildText(device.get(), "virtualPcsCommunicationAddress", no);
    return true;
  }
  return false;
}

}  // namespace velk
