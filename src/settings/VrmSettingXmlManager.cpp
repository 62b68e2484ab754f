/*
 * Reads an XML setting file into a table of strings and works out from it whether the VRM log may
 * run. The constructor fills the table with defaults, Load writes the file's elements over them,
 * and Validate stores its verdict in the same table under kKeyEnabled. The getters take the text
 * from the table at each call and convert it then. Table accesses take the lock one by one, so
 * Load and Validate hold it for no longer than a single step.
 */
#include "settings/VrmSettingXmlManager.h"

#include <Poco/Exception.h>

#include <vector>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "core/StringUtil.h"
#include "core/SystemErrorManager.h"
#include "core/XmlNode.h"

namespace velk {
namespace {

const char kTag[] = "VSettingXMgr";
const char kRootName[] = "vrmSetting";
// Lies below "/mnt/system", so a file that names no folder still passes the folder check.
const char kDefaultLoggingDirectory[] = "/mnt/system/vrm";

// RAM file systems: the log may write a file after every device response, which an SD card
// would not stand for long.
const char* const kFolderPrefixes[] = {"/dev/shm", "/run", "/run/lock", "/sys/fs/cgroup",
                                       "/mnt/system"};

// The absolute folder with "." components, repeated and trailing slashes removed; "" when the
// text is not absolute or climbs with "..", which could leave the RAM file system.
std::string NormaliseFolder(const std::string& text) {
  if (text.empty() || text[0] != '/') return std::string();
  std::string normalised;
  for (const std::string& part : StringUtil::Split(text, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::string();
    normalised += "/" + part;
  }
  // "/mnt//system/./vrm/" gives "/mnt/system/vrm". "/" alone leaves no component and comes back as
  // "/", distinct from the "" of a refused text.
  return normalised.empty() ? std::string("/") : normalised;
}

// The prefix must cover whole components, so "/runaway" is not below "/run".
bool IsBelowFolderPrefix(const std::string& folder) {
  for (const char* prefix : kFolderPrefixes) {
    const std::string p(prefix);
    // Compares text only, so the folder must already be normalised: "/run/../etc" would match
    // "/run/" here.
    if (folder == p || StringUtil::StartsWith(folder, p + "/")) return true;
  }
  return false;
}

}  // namespace

VELK_SINGLETON_DEFINE(VrmSettingXmlManager)

VrmSettingXmlManager::Table& VrmSettingXmlManager::table() {
  // Allocated at first use and never deleted, so code running during static destruction can still
  // use it. Hold mutex() for as long as the returned reference is in use.
  static Table* values = new Table;
  return *values;
}

std::recursive_mutex& VrmSettingXmlManager::mutex() {
  static std::recursive_mutex* lock = new std::recursive_mutex;
  return *lock;
}

VrmSettingXmlManager::VrmSettingXmlManager() {
  // Must come before Load, which overwrites only the keys the file names and leaves kKeyEnabled
  // untouched when the root element is missing.
  SetDefaults();
  Load();
}

VrmSettingXmlManager::~VrmSettingXmlManager() = default;

void VrmSettingXmlManager::SetDefaults() {
  std::lock_guard<std::recursive_mutex> lock(mutex());
  table().clear();
  table()[kKeyEnabled] = "0";
  table()[kKeyLoggingDirectory] = kDefaultLoggingDirectory;
  table()[kKeyMaxNumberOfLog] = std::to_string(kDefaultMaxNumberOfLog);
  log_item_.reset();
}

void VrmSettingXmlManager::SetValue(const std::string& name, const std::string& value) {
  std::lock_guard<std::recursive_mutex> lock(mutex());
  table()[name] = value;
}

std::string VrmSettingXmlManager::GetValue(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(mutex());
  auto it = table().find(name);
  return it == table().end() ? std::string() : it->second;
}

int VrmSettingXmlManager::GetInt(const std::string& name, int defaultValue) {
  // An absent key and an empty text both arrive here as "", so both give the default.
  const std::string text = GetValue(name);
  if (text.empty()) return defaultValue;
  int32_t error = 0;
  const int value = StringUtil::ToInt(text, &error);
  return error == 0 ? value : defaultValue;
}

void VrmSettingXmlManager::Load() {
  const std::string path = FileUtil::GetInstance()->GetVrmSettingPath();
  // A missing file is an ordinary way to have the log off: it is logged as information and not
  // reported as a system error.
  if (!FileUtil::Exists(path)) {
    SetValue(kKeyEnabled, "0");
    LoggerLog::I(kTag, "VrmSetting.xml file not exist. VRM IF OFF");
    return;
  }
  if (!FileUtil::CanRead(path)) {
    SetValue(kKeyEnabled, "0");
    LoggerLog::I(kTag, "VrmSetting.xml file not read permission. VRM IF OFF");
    return;
  }
  try {
    const std::unique_ptr<XmlNode> tree = XmlNode::ParseFileRoot(path, kRootName);
    if (!tree) {
      LoggerLog::I(kTag, "VrmSetting.xml tag vrmSetting not exist. VRM IF OFF");
      return;
    }

    std::unique_ptr<XmlDataLogItem> logItem;
    for (const auto& child : tree->children) {
      if (child->name == kVrmLogKeyLogItem) {
        // The last `logItem` counts, even when it is empty.
        logItem = XmlDataLogItem::Parse(*child);
        continue;
      }
      // Stores any element under its own name; of two with the same name the later one stays.
      SetValue(child->name, child->text);
      if (LoggerLog::IsEnabled(kLogLevelV)) {
        VELK_LOG_V(kTag, "VrmSetting.xml " + child->name + "[" + child->text + "]");
      }
    }
    // Runs even when no `logItem` was found: the null then clears the old list and makes Validate
    // refuse. It must precede Validate, which reads the list back through GetLogItem.
    SetLogItem(logItem.release());
    Validate();
  } catch (const Poco::Exception& e) {
    // Values stored before the exception stay in the table, so the flag alone keeps the log off.
    SetValue(kKeyEnabled, "0");
    SystemErrorManager::GetInstance()->DetectFileOperationError();
    LoggerLog::E(kTag, "VrmSetting.xml read failed. VRM IF OFF. [" + e.displayText() + "]");
  }
}

void VrmSettingXmlManager::Validate() {
  // Off first, so each early return below leaves the log off, and an "Enabled" element in the file
  // cannot switch it on.
  SetValue(kKeyEnabled, "0");
  const std::string folder = NormaliseFolder(GetValue(kKeyLoggingDirectory));
  if (folder.empty() || !IsBelowFolderPrefix(folder)) {
    LoggerLog::I(kTag,
                 std::string("VrmSetting.xml ") + kKeyLoggingDirectory + " not tmpfs. VRM IF OFF");
    return;
  }
  // The log works in the folder that was checked, not in a spelling of it.
  SetValue(kKeyLoggingDirectory, folder);
  // Only an empty element fails here, since an absent one keeps the default. A number such as "5"
  // passes and is replaced when GetMaxNumberOfLog reads it.
  if (GetValue(kKeyMaxNumberOfLog).empty()) {
    LoggerLog::I(kTag, std::string("VrmSetting.xml ") + kKeyMaxNumberOfLog + " empty. VRM IF OFF");
    return;
  }
  const XmlDataLogItem* logItem = GetLogItem();
  if (logItem == nullptr) {
    LoggerLog::I(kTag, "VrmSetting.xml " + kVrmLogKeyLogItem + " empty. VRM IF OFF");
    return;
  }
  if (logItem->GetLogItems().empty()) {
    LoggerLog::I(kTag, "VrmSetting.xml " + kVrmLogKeyItemNo + " empty. VRM IF OFF");
    return;
  }
  SetValue(kKeyEnabled, "1");
  LoggerLog::I(kTag, "VrmSetting.xml Read complete. VRM IF ON");
}

bool VrmSettingXmlManager::IsEnabled() { return GetInt(kKeyEnabled, 0) == 1; }

std::string VrmSettingXmlManager::GetLoggingDirectory() { return GetValue(kKeyLoggingDirectory); }

int VrmSettingXmlManager::GetMaxNumberOfLog() {
  const int count = GetInt(kKeyMaxNumberOfLog, kDefaultMaxNumberOfLog);
  // Both bounds are allowed: 10 and 10000 are returned as they are, 9 and 10001 give 1000.
  if (count < kMinMaxNumberOfLog || count > kMaxMaxNumberOfLog) {
    LoggerLog::W(kTag, std::string(kKeyMaxNumberOfLog) + " value is out of range set " +
                           std::to_string(kDefaultMaxNumberOfLog) + ", " + std::to_string(count));
    return kDefaultMaxNumberOfLog;
  }
  return count;
}

const XmlDataLogItem* VrmSettingXmlManager::GetLogItem() {
  std::lock_guard<std::recursive_mutex> lock(mutex());
  // The lock covers only the reading of the pointer; the next SetLogItem or SetDefaults deletes
  // the object behind it.
  return log_item_.get();
}

void VrmSettingXmlManager::SetLogItem(XmlDataLogItem* logItem) {
  std::lock_guard<std::recursive_mutex> lock(mutex());
  log_item_.reset(logItem);
}

void VrmSettingXmlManager::ReloadForTest() {
  SetDefaults();
  Load();
}

}  // namespace velk
