/*
 * Holds the logger settings in memory as one snapshot, made of typed records plus the packed XML
 * tree, and moves them between that snapshot, the live file and its backup. Load reads the live
 * file, turns to the backup at start-up, refreshes the root attributes, parses, calls the reload
 * listeners and saves if an attribute changed. Saving writes the packed tree, not the typed
 * records. mutex_ is recursive and covers whole load, edit and save sequences, while
 * snapshot_mutex_ is held just long enough to copy or swap pointers, so readers do not wait for
 * file work.
 */
#include "settings/SystemSettingXmlManager.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <utility>

#include "core/DaemonServices.h"
#include "core/DeviceUtility.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/PackageVersionUtil.h"
#include "core/RootPath.h"
#include "core/SystemErrorManager.h"
#include "core/TimeStamp.h"

namespace velk {
namespace {

const char kRootName[] = "logger";
const char kLoggerTagNotFound[] = "SystemSettingXml Load err(logger tag not found.) ";

const char kAttrTimestamp[] = "timestamp";
const char kAttrSerial[] = "serial";
const char kAttrVersion[] = "version";
const char kAttrAppVersion[] = "appversion";
const char kAttrLoggerId[] = "loggerId";
const char kAttrPlantId[] = "plantId";

// These are keys into the map filled by PackageVersionUtil. The first pair makes up the appversion
// attribute and the second pair the version attribute.
const char kPackageLogger[] = "rz-velklogger";
const char kPackageCommunication[] = "rz-velkcommunication";
const char kPackageRs485[] = "rz-librs485";
const char kPackageCtif[] = "rz-libctif";

// Gives six decimals, so 1.5 becomes "1.500000". A value whose text exceeds 63 characters is cut
// short by snprintf instead of overrunning the buffer; the results go into debug log lines.
std::string Fixed(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%f", value);
  return buffer;
}

// Two installed versions as one attribute value: "a,b", or whichever of them exists.
std::string JoinVersions(const std::unordered_map<std::string, std::string>& versions,
                         const std::string& first, const std::string& second) {
  // Uses find because the map is const, and reports a package that is not installed as an empty
  // string.
  auto versionOf = [&versions](const std::string& name) {
    auto it = versions.find(name);
    return it == versions.end() ? std::string() : it->second;
  };
  const std::string a = versionOf(first);
  const std::string b = versionOf(second);
  // The comma appears when both versions exist: "1.2" and "3.4" give "1.2,3.4", "1.2" alone gives
  // "1.2", and two missing packages give an empty string.
  if (a.empty()) return b;
  if (!b.empty()) return a + "," + b;
  return a;
}

// The result tells the caller whether the tree was really altered, which later decides whether a
// new timestamp and a save are needed.
bool SetIfDifferent(XmlNode* node, const std::string& name, const std::string& value) {
  if (node->GetAttribute(name) == value) return false;
  node->SetAttribute(name, value);
  return true;
}

// Calls `visit` for every address of every channel, in order, until it returns true.
template <class Visit>
void WalkAddresses(const XmlDataChannelList* channels, Visit visit) {
  // A null list counts as an empty one, so callers can pass the raw pointer of a record that may
  // not be loaded.
  if (channels == nullptr) return;
  for (const auto& channel : channels->GetChannels()) {
    if (!channel) continue;
    for (const auto& address : channel->GetAddressList()) {
      // The return leaves both loops at once. Null entries are skipped first, because the visitor
      // receives references.
      if (address && visit(*channel, *address)) return;
    }
  }
}

}  // namespace

VELK_SINGLETON_DEFINE(SystemSettingXmlManager)

std::atomic<bool> SystemSettingXmlManager::loaded_once_{false};

SystemSettingXmlManager::SystemSettingXmlManager() = default;

SystemSettingXmlManager::~SystemSettingXmlManager() { Clear(); }

// ---------------------------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------------------------

std::unique_ptr<XmlNode> SystemSettingXmlManager::ReadLoggerTree(const std::string& path) {
  return XmlNode::ParseFileRoot(path, kRootName);
}

// A null result means the root element is not the expected one, while a file that cannot be read
// or is too large throws. Load, Backup and FallBackToBackup handle both outcomes.
std::unique_ptr<XmlNode> SystemSettingXmlManager::ReadLoadableTree(const std::string& path) {
  std::unique_ptr<XmlNode> tree = ReadLoggerTree(path);
  // Loaded, it would be saved at the next stamp or edit, and a file its reader refuses would
  // take the place of the live file, and then of the backup.
  const std::size_t limit = XmlNode::kMaxSettingsFileBytes - kStampAllowance;
  // The limit sits below the file maximum by kStampAllowance, which leaves room for the root
  // attributes to grow when they are refreshed before the next save.
  if (tree && !tree->FitsInFile(limit)) {
    throw Poco::DataFormatException(
        "Settings file too large to be written back",
        RootPath::Strip(path) + " (more than " + std::to_string(limit) + " bytes once written)");
  }
  return tree;
}

// Returns null on failure instead of throwing. The quiet flag silences the exception path, with
// its error report and restart request; a wrong root element is logged in either case.
std::unique_ptr<XmlNode> SystemSettingXmlManager::LoadSystemSettingXmlNode(const std::string& path,
                                                                           bool quiet) {
  try {
    std::unique_ptr<XmlNode> tree = ReadLoggerTree(path);
    if (!tree) LoggerLog::E(kLogTag, "LoadSystemSettingXmlNode not root_node[/logger]");
    return tree;
  } catch (const Poco::Exception& e) {
    if (quiet) return nullptr;
    SystemErrorManager::GetInstance()->DetectFileOperationError();
    LoggerLog::E(kLogTag, "LoadSystemSettingXmlNode fail. [" + e.displayText() + "]");
    // A restart is requested when the unreadable file is the live one. Failing to read another
    // path, such as the default settings, just yields null.
    if (RootPath::Apply(path) == FileUtil::GetInstance()->GetSystemSettingPath()) {
      RequestRestart();
    }
    return nullptr;
  }
}

std::unique_ptr<XmlNode> SystemSettingXmlManager::GetSystemSettingXmlText() {
  return LoadSystemSettingXmlNode(FileUtil::GetInstance()->GetSystemSettingPath(), false);
}

std::unique_ptr<XmlNode> SystemSettingXmlManager::GetDefaultSystemSettingXmlText() {
  return LoadSystemSettingXmlNode(FileUtil::GetInstance()->GetDefaultSystemSettingPath(), false);
}

// Reads the backup before copying it over the live file, so a backup that cannot be loaded leaves
// the live file as it was. Returns null in that case.
std::unique_ptr<XmlNode> SystemSettingXmlManager::FallBackToBackup() {
  const std::string backup = FileUtil::GetInstance()->GetSystemSettingBackUpPath();
  std::unique_ptr<XmlNode> tree;
  try {
    tree = ReadLoadableTree(backup);
    if (!tree) LoggerLog::E(kLogTag, "SystemSettingXml Load backup err(logger tag not found.)");
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kLogTag, "SystemSettingXml Load backup fail. [" + e.displayText() + "]");
  }
  // Both failures arrive here with a null tree: the wrong root element, and the exception logged
  // above.
  if (!tree) return nullptr;
  // The broken live file is replaced, so that the editors (which work on the live file) and the
  // next start read good settings, and so that a later Save does not copy the broken file over
  // the only good copy.
  SystemErrorManager::GetInstance()->DetectFileOperationError();
  LoggerLog::W(kLogTag, "SystemSettingXml Load from backup [" + RootPath::Strip(backup) + "]");
  // A failed copy does not spoil the result: the tree has already been read into memory and is
  // still returned.
  if (!RestoreBackup()) {
    LoggerLog::E(kLogTag, "SystemSettingXml restore from backup fail.");
  }
  return tree;
}

// Returns true once the settings are installed and the listeners have run. The lock spans the
// whole sequence, so no other load, edit or save can slip in between reading the file and writing
// it back.
bool SystemSettingXmlManager::Load() {
  Poco::Mutex::ScopedLock lock(mutex_);
  // This stays true until one load has completed, so a retry after a failed first load may use the
  // backup as well.
  const bool startup = !loaded_once_.load();
  const std::string live = FileUtil::GetInstance()->GetSystemSettingPath();

  std::unique_ptr<XmlNode> tree;
  try {
    tree = ReadLoadableTree(live);
    if (!tree) LoggerLog::E(kLogTag, kLoggerTagNotFound);
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kLogTag, "SystemSettingXml Load err(Load from file) [" + e.displayText() + "]");
  } catch (const std::exception& e) {
    LoggerLog::E(kLogTag,
                 std::string("SystemSettingXml Load err(Load from file) [") + e.what() + "]");
  }
  if (!tree) {
    // Restarting at start-up would only meet the same file again, for ever.
    if (!startup) {
      // The settings in memory stay as they are. The restarted process begins with loaded_once_
      // false, so its own Load can take the backup route.
      RequestRestart();
      return false;
    }
    tree = FallBackToBackup();
    if (!tree) return false;
  }

  try {
    // Runs before Parse so that the snapshot and the file both receive the refreshed attributes.
    // With force false, a tree that is already up to date is neither stamped nor saved.
    const bool changed = ValidateLoggerAttributes(tree.get(), false);
    Parse(std::move(tree));
    // Listeners are called after the snapshot is installed, so they read the new settings. They
    // run with mutex_ held; being recursive, it lets a listener call back into this class on the
    // same thread.
    NotifyControls();
    if (changed) {
      LoggerLog::I(kLogTag, "Ud SystemSetting.xml Att.");
      // The result of the save is not examined: the settings are already in use, so the load
      // counts as successful even if the file could not be written.
      SaveTree(true);
    }
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kLogTag, "SystemSettingXml Load err(Load from file) [" + e.displayText() + "]");
    // An exception from the validation or from Parse leaves the earlier snapshot in place, whereas
    // one from a listener arrives after the new snapshot was installed. In both cases loaded_once_
    // is left unchanged.
    if (!startup) RequestRestart();
    return false;
  } catch (const std::exception& e) {
    LoggerLog::E(kLogTag,
                 std::string("SystemSettingXml Load err(Load from file) [") + e.what() + "]");
    if (!startup) RequestRestart();
    return false;
  }
  // From here on RequestRestart takes effect, and a later failing Load asks for a restart instead
  // of reading the backup.
  loaded_once_ = true;
  return true;
}

// Takes a tree that is already parsed and swaps it into memory. It does not refresh attributes,
// call listeners or touch files; callers do those steps themselves. A null tree is refused here,
// whereas Parse would clear the settings.
bool SystemSettingXmlManager::LoadFromString(std::unique_ptr<XmlNode> tree) {
  if (!tree) return false;
  Poco::Mutex::ScopedLock lock(mutex_);
  try {
    Parse(std::move(tree));
    return true;
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kLogTag, "SystemSettingXml Load err(Poco::XmlNode) [" + e.displayText() + "]");
  } catch (const std::exception& e) {
    LoggerLog::E(kLogTag,
                 std::string("SystemSettingXml Load err(std::exception) [") + e.what() + "]");
  }
  return false;
}

// With apply false the tree stays with the caller, its root attributes refreshed. With apply true
// it is consumed, even if loading fails. A false result from the final Save means the new settings
// are in memory but were not written.
bool SystemSettingXmlManager::ApplyXmlText(std::unique_ptr<XmlNode>& tree, bool force, bool apply) {
  if (!tree) return false;
  Poco::Mutex::ScopedLock lock(mutex_);
  ValidateLoggerAttributes(tree.get(), force);
  if (!apply) return true;
  if (!LoadFromString(std::move(tree))) return false;
  return Save();
}

bool SystemSettingXmlManager::ApplyXmlText(std::unique_ptr<XmlNode>&& tree, bool force,
                                           bool apply) {
  // The local takes ownership, so the caller's pointer is empty afterwards even when apply is
  // false; the refreshed tree is then discarded and just the result remains.
  std::unique_ptr<XmlNode> owned = std::move(tree);
  return ApplyXmlText(owned, force, apply);
}

// Refreshes the root attributes in place and returns whether the tree now counts as changed. Force
// makes that true from the outset, which guarantees a new timestamp.
bool SystemSettingXmlManager::ValidateLoggerAttributes(XmlNode* node, bool force) {
  if (node == nullptr) return false;
  bool changed = force;

  // Each attribute is checked in its own statement, so an early difference does not keep the later
  // ones from being updated.
  if (SetIfDifferent(node, kAttrSerial, DeviceUtility::GetSubstrateCode())) changed = true;

  // A missing package list leaves the map empty, and both attributes then read "".
  std::unordered_map<std::string, std::string> versions;
  PackageVersionUtil::GetPackageVersions(versions);
  if (SetIfDifferent(node, kAttrAppVersion,
                     JoinVersions(versions, kPackageLogger, kPackageCommunication))) {
    changed = true;
  }
  if (SetIfDifferent(node, kAttrVersion, JoinVersions(versions, kPackageRs485, kPackageCtif))) {
    changed = true;
  }

  // A tree from outside keeps the server ids of the live file when it carries none; filling
  // them is no change of its own.
  if (node->GetAttribute(kAttrLoggerId).empty() || node->GetAttribute(kAttrPlantId).empty()) {
    // Uses ReadLoggerTree instead of LoadSystemSettingXmlNode, because an unreadable live file
    // must not request a restart here. The failure is logged and the tree goes on without the
    // missing ids.
    try {
      std::unique_ptr<XmlNode> live =
          ReadLoggerTree(FileUtil::GetInstance()->GetSystemSettingPath());
      if (!live) {
        LoggerLog::E(kLogTag, kLoggerTagNotFound);
      } else {
        // Each id is tested again because the block is entered when either one is empty. An id
        // that came with the tree is kept and just the blank one is copied.
        if (node->GetAttribute(kAttrLoggerId).empty()) {
          const std::string id = live->GetAttribute(kAttrLoggerId);
          node->SetAttribute(kAttrLoggerId, id);
          VELK_LOG_V(kLogTag, "SystemSettingXml Load LoggerId none->" + id);
        }
        if (node->GetAttribute(kAttrPlantId).empty()) {
          const std::string id = live->GetAttribute(kAttrPlantId);
          node->SetAttribute(kAttrPlantId, id);
          VELK_LOG_V(kLogTag, "SystemSettingXml Load PlantId none->" + id);
        }
      }
    } catch (const Poco::Exception& e) {
      LoggerLog::E(kLogTag, "SystemSettingXml Load fail. [" + e.displayText() + "]");
    }
  }

  // The stamp comes last and depends on the flag, so loading an unchanged file leaves its
  // timestamp alone and causes no rewrite.
  if (changed)
    node->SetAttribute(kAttrTimestamp, TimeStamp::Now()->Format(TimeStamp::kCompactPattern));
  return changed;
}

// Builds a complete snapshot without touching the members, so it may throw freely. A block absent
// from the tree leaves its pointer null, which the accessors must allow for; if a block occurs
// twice, the later one replaces the earlier.
SystemSettingSnapshot SystemSettingXmlManager::BuildSnapshot(std::unique_ptr<XmlNode> tree) {
  SystemSettingSnapshot snapshot;
  snapshot.logger_attribute = XmlDataLoggerAttribute::Parse(*tree);
  for (const auto& child : tree->children) {
    if (!child) continue;
    const std::string& name = child->name;
    if (name == "general") {
      snapshot.general = XmlDataGeneral::Parse(*child);
    } else if (name == "deviceList") {
      snapshot.device_list = XmlDataDeviceList::Parse(*child);
    } else if (name == "contactList") {
      snapshot.contact_list = XmlDataContactList::Parse(*child);
    } else if (name == "channelList") {
      snapshot.channel_list = XmlDataChannelList::Parse(*child);
    } else if (name == "alert") {
      snapshot.alert = XmlDataAlert::Parse(*child);
    }
  }
  // The whole tree is packed, not just the blocks recognised above, because this copy is what a
  // later save writes out.
  snapshot.root_node = std::make_shared<const PackedXmlTree>(*tree);
  return snapshot;
}

// A null tree means there are no settings and empties the snapshot; it is not treated as an error.
void SystemSettingXmlManager::Parse(std::unique_ptr<XmlNode> tree) {
  Poco::Mutex::ScopedLock lock(mutex_);
  if (!tree) {
    Clear();
    return;
  }
  // Everything is built before anything is replaced: a tree that fails half-way leaves the
  // settings in memory as they were.
  InstallSnapshot(BuildSnapshot(std::move(tree)));
}

// Works as a swap: the old records move into a local that outlives the inner lock, so freeing a
// large tree does not hold up readers.
void SystemSettingXmlManager::InstallSnapshot(SystemSettingSnapshot snapshot) {
  SystemSettingSnapshot old;
  {
    std::lock_guard<std::mutex> lock(snapshot_mutex_);
    old = std::move(snapshot_);
    snapshot_ = std::move(snapshot);
    // Updated under the same lock as the snapshot, so the flag follows the general record that was
    // just installed.
    NoteGeneralLocked();
  }
  // `old` is released here, outside the lock; readers still holding parts of it keep them.
}

bool SystemSettingXmlManager::Save() { return SaveTree(false); }

// Writes the tree in memory to the live file after copying the present live file to the backup.
// Pass true when the live file has just been read successfully: the copy is then made directly,
// without Backup parsing the file again.
bool SystemSettingXmlManager::SaveTree(bool liveReadBack) {
  Poco::Mutex::ScopedLock lock(mutex_);
  std::shared_ptr<const XmlNode> root = GetRootNode();
  if (!root) return false;
  FileUtil* files = FileUtil::GetInstance();
  const std::string live = files->GetSystemSettingPath();
  std::string content;
  // Serialising comes first, so a tree that cannot be written fails here, before either the backup
  // or the live file has been touched.
  if (!root->SerialiseForFile(live, &content)) return false;
  if (liveReadBack) {
    FileUtil::CopyFile(live, files->GetSystemSettingBackUpPath());
  } else {
    // The result is ignored on purpose of the order alone: a skipped backup keeps its older
    // content, and the new settings are still written below.
    Backup();
  }
  return XmlNode::ReplaceFile(live, content);
}

// Copies the live file to the backup after proving that Load could read it. A file that is broken,
// too large or has the wrong root is left out, so the earlier backup survives.
bool SystemSettingXmlManager::Backup() {
  Poco::Mutex::ScopedLock lock(mutex_);
  FileUtil* files = FileUtil::GetInstance();
  const std::string live = files->GetSystemSettingPath();
  try {
    if (!ReadLoadableTree(live)) {
      LoggerLog::E(kLogTag, "SystemSettingXml Backup skipped (logger tag not found.)");
      return false;
    }
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kLogTag, "SystemSettingXml Backup skipped [" + e.displayText() + "]");
    return false;
  }
  return FileUtil::CopyFile(live, files->GetSystemSettingBackUpPath());
}

// Copies the file without looking at its content or changing the settings in memory, so the caller
// has to read the backup first, as FallBackToBackup does.
bool SystemSettingXmlManager::RestoreBackup() {
  Poco::Mutex::ScopedLock lock(mutex_);
  FileUtil* files = FileUtil::GetInstance();
  return FileUtil::CopyFile(files->GetSystemSettingBackUpPath(), files->GetSystemSettingPath());
}

// Writes the settings in memory to a separate restore path and leaves the live file and the backup
// alone.
bool SystemSettingXmlManager::SaveAsRestoreFile() {
  Poco::Mutex::ScopedLock lock(mutex_);
  std::shared_ptr<const XmlNode> root = GetRootNode();
  if (!root) return false;
  return root->WriteFile(FileUtil::GetInstance()->GetSystemSettingRestorePath());
}

// Makes sure general/useMqtt has a value. It edits a tree read from the live file, not the one in
// memory, then installs that tree and saves it.
bool SystemSettingXmlManager::EnsureUseMqtt() {
  Poco::Mutex::ScopedLock lock(mutex_);
  std::unique_ptr<XmlNode> tree = GetSystemSettingXmlText();
  // A failed read has been reported already; nothing is touched then.
  if (!tree) return false;
  XmlNode* useMqtt = tree->Find("general/useMqtt");
  // Any non-empty text is respected, so "0" stays "0" and nothing is written. The default "1" is
  // for an empty or missing element.
  if (useMqtt != nullptr && !useMqtt->text.empty()) return true;
  if (useMqtt != nullptr) {
    useMqtt->SetText("1");
  } else {
    XmlNode* general = tree->Find("general");
    // The element is added to an existing general block; without one the call gives up before
    // changing anything.
    if (general == nullptr) return false;
    auto child = std::make_unique<XmlNode>("useMqtt");
    child->SetText("1");
    general->children.push_back(std::move(child));
  }
  // Force gives the edited tree a new timestamp even when the serial and versions already match.
  // This has to happen before the tree is moved away below.
  ValidateLoggerAttributes(tree.get(), true);
  LoadFromString(std::move(tree));
  Save();
  return true;
}

// Goes through InstallSnapshot, so the plant id flag is reset together with the records.
void SystemSettingXmlManager::Clear() { InstallSnapshot(SystemSettingSnapshot()); }

// Also makes the next Load count as a start-up load. Registered reload listeners stay registered.
void SystemSettingXmlManager::ResetForTest() {
  loaded_once_ = false;
  GetInstance()->Clear();
}

// Replaces what a save will write but leaves the typed records alone, so the accessors keep
// returning their old values. Packing is done before the lock is taken, and the old tree is
// released after it is dropped.
void SystemSettingXmlManager::SetRootNode(std::unique_ptr<XmlNode> node) {
  std::shared_ptr<const PackedXmlTree> shared;
  if (node) shared = std::make_shared<const PackedXmlTree>(*node);
  std::lock_guard<std::mutex> lock(snapshot_mutex_);
  snapshot_.root_node.swap(shared);
}

// Swapping leaves the old record in the parameter, which is destroyed after the lock guard, so it
// is freed outside the lock. The other record setters work the same way. None of them changes the
// root tree, so a replaced record does not reach the file through Save.
void SystemSettingXmlManager::SetLoggerAttribute(
    std::shared_ptr<const XmlDataLoggerAttribute> record) {
  std::lock_guard<std::mutex> lock(snapshot_mutex_);
  snapshot_.logger_attribute.swap(record);
}

void SystemSettingXmlManager::SetGeneral(std::shared_ptr<const XmlDataGeneral> record) {
  std::lock_guard<std::mutex> lock(snapshot_mutex_);
  snapshot_.general.swap(record);
  // Needed here as well, because this setter replaces the general record without passing through
  // InstallSnapshot.
  NoteGeneralLocked();
}

// The caller must hold snapshot_mutex_, since this reads snapshot_. The release store pairs with
// the acquire load in HasOutputControlPlantId.
void SystemSettingXmlManager::NoteGeneralLocked() {
  has_plant_id_.store(snapshot_.general && !snapshot_.general->output_control_plant_id_.empty(),
                      std::memory_order_release);
}

void SystemSettingXmlManager::SetDeviceList(std::shared_ptr<const XmlDataDeviceList> record) {
  std::lock_guard<std::mutex> lock(snapshot_mutex_);
  snapshot_.device_list.swap(record);
}

void SystemSettingXmlManager::SetContactList(std::shared_ptr<const XmlDataContactList> record) {
  std::lock_guard<std::mutex> lock(snapshot_mutex_);
  snapshot_.contact_list.swap(record);
}

void SystemSettingXmlManager::SetChannelList(std::shared_ptr<const XmlDataChannelList> record) {
  std::lock_guard<std::mutex> lock(snapshot_mutex_);
  snapshot_.channel_list.swap(record);
}

void SystemSettingXmlManager::SetAlert(std::shared_ptr<const XmlDataAlert> record) {
  std::lock_guard<std::mutex> lock(snapshot_mutex_);
  snapshot_.alert.swap(record);
}

void SystemSettingXmlManager::AddReloadListener(ReloadListener listener) {
  // An empty listener is dropped here because NotifyControls calls each entry without testing it.
  if (!listener) return;
  std::lock_guard<std::mutex> lock(listeners_mutex_);
  listeners_.push_back(std::move(listener));
}

// Calls a copy of the list, in the order of registration and without listeners_mutex_. A listener
// can therefore register another one without deadlock; the newcomer is first called at the next
// reload.
void SystemSettingXmlManager::NotifyControls() {
  std::vector<ReloadListener> listeners;
  {
    std::lock_guard<std::mutex> lock(listeners_mutex_);
    listeners = listeners_;
  }
  for (const ReloadListener& listener : listeners) listener();
}

void SystemSettingXmlManager::RequestRestart() {
  // Never before the settings were loaded once: the restarted daemon would meet the same file.
  if (!loaded_once_.load()) return;
  DaemonServices::Get().RestartSelf();
}

// ---------------------------------------------------------------------------------------------
// Record accessors
// ---------------------------------------------------------------------------------------------

SystemSettingSnapshot SystemSettingXmlManager::GetSnapshot() const {
  // One lock covers all the pointers, so the caller gets records from the same moment. Separate
  // getter calls could have a reload fall between them.
  std::lock_guard<std::mutex> lock(snapshot_mutex_);
  return snapshot_;
}

// Copies the pointer under the lock and unpacks after releasing it. The local pointer keeps the
// packed tree alive even if a reload replaces it meanwhile.
std::shared_ptr<const XmlNode> SystemSettingXmlManager::GetRootNode() const {
  std::shared_ptr<const PackedXmlTree> packed;
  {
    std::lock_guard<std::mutex> lock(snapshot_mutex_);
    packed = snapshot_.root_node;
  }
  if (!packed) return nullptr;
  return packed->Unpack();
}

// The caller shares ownership of a const record, so it stays valid across a reload but goes on
// showing the old values. It is null if the block was not loaded.
std::shared_ptr<const XmlDataLoggerAttribute> SystemSettingXmlManager::GetLoggerAttribute() const {
  std::lock_guard<std::mutex> lock(snapshot_mutex_);
  return snapshot_.logger_attribute;
}

std::shared_ptr<const XmlDataGeneral> SystemSettingXmlManager::GetGeneral() const {
  std::lock_guard<std::mutex> lock(snapshot_mutex_);
  return snapshot_.general;
}

std::shared_ptr<const XmlDataDeviceList> SystemSettingXmlManager::GetDeviceList() const {
  std::lock_guard<std::mutex> lock(snapshot_mutex_);
  return snapshot_.device_list;
}

std::shared_ptr<const XmlDataContactList> SystemSettingXmlManager::GetContactList() const {
  std::lock_guard<std::mutex> lock(snapshot_mutex_);
  return snapshot_.contact_list;
}

std::shared_ptr<const XmlDataChannelList> SystemSettingXmlManager::GetChannelList() const {
  std::lock_guard<std::mutex> lock(snapshot_mutex_);
  return snapshot_.channel_list;
}

std::shared_ptr<const XmlDataAlert> SystemSettingXmlManager::GetAlert() const {
  std::lock_guard<std::mutex> lock(snapshot_mutex_);
  return snapshot_.alert;
}

// ---------------------------------------------------------------------------------------------
// Identity and general options
// ---------------------------------------------------------------------------------------------

std::string SystemSettingXmlManager::GetSerial() const {
  // The local pointer keeps the record alive while its string is copied. An empty result may mean
  // either that no record is loaded or that the attribute is blank.
  auto record = GetLoggerAttribute();
  return record ? record->serial_ : std::string();
}

std::string SystemSettingXmlManager::GetLoggerId() const {
  auto record = GetLoggerAttribute();
  return record ? record->logger_id_ : std::string();
}

std::string SystemSettingXmlManager::GetPlantId() const {
  auto record = GetLoggerAttribute();
  return record ? record->plant_id_ : std::string();
}

std::string SystemSettingXmlManager::GetLoggerIp() const {
  auto general = GetGeneral();
  return general ? general->logger_ip_ : std::string();
}

std::string SystemSettingXmlManager::GetLocale() const {
  auto general = GetGeneral();
  // The system part is a separate pointer and may be null even when the general record exists, so
  // both are tested.
  return general && general->system_ ? general->system_->locale_ : std::string();
}

std::string SystemSettingXmlManager::GetTimezone() const {
  auto general = GetGeneral();
  return general && general->system_ ? general->system_->timezone_ : std::string();
}

std::string SystemSettingXmlManager::GetOutputControlPlantId() const {
  auto general = GetGeneral();
  return general ? general->output_control_plant_id_ : std::string();
}

// Answers from an atomic flag without taking snapshot_mutex_ or copying the string.
bool SystemSettingXmlManager::HasOutputControlPlantId() const {
  return has_plant_id_.load(std::memory_order_acquire);
}

// Has three results: "1" or "0" for the option, and an empty string when no general record is
// loaded.
std::string SystemSettingXmlManager::GetOutputControlStandAlone() const {
  auto general = GetGeneral();
  if (!general) return std::string();
  return general->output_control_stand_alone_ ? "1" : "0";
}

std::string SystemSettingXmlManager::GetStepControlforOC() const {
  auto general = GetGeneral();
  if (!general) return std::string();
  return general->step_control_for_oc_ ? "1" : "0";
}

std::string SystemSettingXmlManager::GetFacilityCertifiedCapacity() const {
  auto general = GetGeneral();
  return general ? general->facility_certified_capacity_ : std::string();
}

// Lets "1" and "2" through and turns everything else into "0", including a missing record, blank
// text or a value such as "3".
std::string SystemSettingXmlManager::GetElectricitySalesType() const {
  auto general = GetGeneral();
  if (general &&
      (general->electricity_sales_type_ == "1" || general->electricity_sales_type_ == "2")) {
    return general->electricity_sales_type_;
  }
  return "0";
}

// ---------------------------------------------------------------------------------------------
// Summary period and link state
// ---------------------------------------------------------------------------------------------

int SystemSettingXmlManager::GetSummaryPeriodCode() const {
  // Missing, zero and negative codes become 2, which stands for five minutes. A code above 5 is
  // returned unchanged; SummaryIntervalMinutesOf then maps it to five minutes too.
  auto general = GetGeneral();
  if (!general || !general->system_ || general->system_->summary_period_ <= 0) return 2;
  return general->system_->summary_period_;
}

// Codes are not minutes: 3 means 10 minutes and 4 means 30. Unknown codes fall back to the same
// interval as code 2.
int SystemSettingXmlManager::SummaryIntervalMinutesOf(int code) {
  switch (code) {
    case 1:
      return 1;
    case 2:
      return 5;
    case 3:
      return 10;
    case 4:
      return 30;
    case 5:
      return 60;
    default:
      return 5;
  }
}

int SystemSettingXmlManager::GetSummaryIntervalMinutes() const {
  return SummaryIntervalMinutesOf(GetSummaryPeriodCode());
}

// Returns the first step of the set-up that is still open: 1 without devices, 2 without cloud
// cooperation, 3 without both ids, otherwise 4. With devices and cloud cooperation set but a
// logger id missing, the result is 3.
int SystemSettingXmlManager::GetCommunicationState() const {
  const SystemSettingSnapshot s = GetSnapshot();
  // A block that is missing counts as a setting not yet made.
  if (!s.channel_list || !s.channel_list->HasDevices()) return 1;
  if (!s.general || !s.general->IsCloudCooperation()) return 2;
  if (!s.logger_attribute || !s.logger_attribute->HasLoggerIdAndPlantId()) return 3;
  return 4;
}

// Does not look at the channel list, so it can be true while GetCommunicationState still returns 1
// for want of devices.
bool SystemSettingXmlManager::IsServerLinkEnabled() const {
  const SystemSettingSnapshot s = GetSnapshot();
  return s.general && s.logger_attribute && s.general->IsCloudCooperation() &&
         s.logger_attribute->HasLoggerIdAndPlantId();
}

// Differs from IsServerLinkEnabled in the id test alone. If cloud cooperation is off or a block is
// missing, both return false.
bool SystemSettingXmlManager::IsCloudRegistrationPending() const {
  const SystemSettingSnapshot s = GetSnapshot();
  return s.general && s.logger_attribute && s.general->IsCloudCooperation() &&
         !s.logger_attribute->HasLoggerIdAndPlantId();
}

// ---------------------------------------------------------------------------------------------
// Device lookups
// ---------------------------------------------------------------------------------------------

std::string SystemSettingXmlManager::GetDeviceIdByName(const std::string& deviceName) const {
  std::string result;
  auto channels = GetChannelList();
  // If several addresses carry the same name, the first in channel order wins. An unknown name
  // leaves the result empty.
  WalkAddresses(channels.get(), [&](const XmlDataChannel&, const XmlDataChannelAddress& address) {
    if (address.device_name_ != deviceName) return false;
    result = address.device_id_;
    return true;
  });
  return result;
}

std::string SystemSettingXmlManager::GetDeviceNameById(const std::string& deviceId) const {
  std::string result;
  auto channels = GetChannelList();
  WalkAddresses(channels.get(), [&](const XmlDataChannel&, const XmlDataChannelAddress& address) {
    if (address.device_id_ != deviceId) return false;
    result = address.device_name_;
    return true;
  });
  return result;
}

std::string SystemSettingXmlManager::GetDeviceKeyById(const std::string& deviceId) const {
  std::string result;
  auto channels = GetChannelList();
  WalkAddresses(channels.get(),
                [&](const XmlDataChannel& channel, const XmlDataChannelAddress& address) {
                  if (address.device_id_ != deviceId) return false;
                  // The key is formed from the channel and address numbers of the matching entry;
                  // an unknown id gives an empty string.
                  result = XmlDataDeviceList::MakeDeviceKey(channel.no_, address.no_);
                  return true;
                });
  return result;
}

// Joins two lists: the channel list turns the id into a name, and that name is then sought among
// the PCS entries. Both come from one snapshot, so a reload cannot mix old and new lists.
bool SystemSettingXmlManager::IsPcsDevice(const std::string& deviceId) const {
  const SystemSettingSnapshot s = GetSnapshot();
  if (!s.device_list || !s.device_list->pcs_list_) return false;
  std::string name;
  WalkAddresses(s.channel_list.get(),
                [&](const XmlDataChannel&, const XmlDataChannelAddress& address) {
                  if (address.device_id_ != deviceId) return false;
                  name = address.device_name_;
                  return true;
                });
  // An unknown device has no name, and must not match a PCS entry that has none either.
  if (name.empty()) return false;
  for (const auto& pcs : s.device_list->pcs_list_->entries_) {
    if (pcs && pcs->pcs_name_ == name) return true;
  }
  return false;
}

// Appends to the list without clearing it, so entries already there are kept.
void SystemSettingXmlManager::GetAllDeviceInfo(
    std::vector<std::shared_ptr<XmlDeviceInfo>>& list) const {
  auto channels = GetChannelList();
  WalkAddresses(channels.get(),
                [&](const XmlDataChannel& channel, const XmlDataChannelAddress& address) {
                  list.push_back(std::make_shared<XmlDeviceInfo>(address.device_name_, channel.no_,
                                                                 address.no_, address.type_));
                  // Returning false keeps the walk going, so that every address is collected.
                  return false;
                });
}

std::shared_ptr<XmlDeviceInfo> SystemSettingXmlManager::FindDeviceInfo(int32_t channelNo,
                                                                       int32_t addressNo) const {
  auto channels = GetChannelList();
  if (!channels) return nullptr;
  for (const auto& channel : channels->GetChannels()) {
    if (!channel || channel->no_ != channelNo) continue;
    // A channel with the right number but no addresses ends the search. If it has addresses and
    // none matches, the loop goes on to later channels.
    if (!channel->HasAddresses()) return nullptr;
    for (const auto& address : channel->GetAddressList()) {
      if (address && address->no_ == addressNo) {
        return std::make_shared<XmlDeviceInfo>(address->device_name_, channel->no_, address->no_,
                                               address->type_);
      }
    }
  }
  return nullptr;
}

// Accepts exactly four digits, two for the channel and two for the address: "0312" asks for
// channel 3, address 12. Other lengths or characters give null. The lambda takes unsigned char
// because isdigit is undefined for negative values.
std::shared_ptr<XmlDeviceInfo> SystemSettingXmlManager::FindDeviceInfoByKey(
    const std::string& key) const {
  if (key.size() != 4 ||
      !std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
    return nullptr;
  }
  const int32_t channelNo = (key[0] - '0') * 10 + (key[1] - '0');
  const int32_t addressNo = (key[2] - '0') * 10 + (key[3] - '0');
  return FindDeviceInfo(channelNo, addressNo);
}

// Looks in the device list, unlike FindDeviceInfoByKey, which splits the key and searches the
// channel list. The key is passed on without a format check.
std::shared_ptr<const XmlDataDeviceInfo> SystemSettingXmlManager::GetDeviceInfoByKey(
    const std::string& key) const {
  auto devices = GetDeviceList();
  return devices ? devices->FindDeviceInfo(key) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// PCS and sub-device figures
// ---------------------------------------------------------------------------------------------

double SystemSettingXmlManager::PcsMinsolarBatteryPowerDivRatedOutput() const {
  auto devices = GetDeviceList();
  double r = 0.0;
  if (!devices || !devices->pcs_list_) return r;
  for (const auto& pcs : devices->pcs_list_->entries_) {
    if (!pcs || !pcs->pcs_general_) continue;
    // The figures are stored as text. atof returns 0 for blank or non-numeric text, so such a
    // rating ends up in the skip branch below.
    const double rated = std::atof(pcs->pcs_general_->rated_output_.c_str());
    const double solar = std::atof(pcs->pcs_general_->solar_battery_power_.c_str());
    // A PCS without a usable rating has no ratio; dividing by it would poison the minimum.
    if (!(rated > 0.0)) {
      if (LoggerLog::IsEnabled(kLogLevelD)) {
        VELK_LOG_D(kLogTag, "PcsMinsolarBatteryPowerDivRatedOutput name:" + pcs->pcs_name_ +
                                " rated_output:" + Fixed(rated) + " skipped.");
      }
      continue;
    }
    const double ratio = solar / rated;
    // Zero in r means that no ratio has been taken yet, so the first one is stored as it is. With
    // 5.5 / 5.0 followed by 4.0 / 5.0, r goes from 1.1 to 0.8.
    r = r > 0.0 ? std::min(r, ratio) : ratio;
    // Tested before the message is built, which spares the string formatting when debug logging is
    // off.
    if (!LoggerLog::IsEnabled(kLogLevelD)) continue;
    VELK_LOG_D(kLogTag, "PcsMinsolarBatteryPowerDivRatedOutput name:" + pcs->pcs_name_ +
                            " value:" + Fixed(r) + " = solar_battery_power:" + Fixed(solar) +
                            " / rated_output:" + Fixed(rated));
  }
  return r;
}

double SystemSettingXmlManager::GetTotalPcsCapacity() const {
  auto devices = GetDeviceList();
  double total = 0.0;
  if (!devices || !devices->pcs_list_) return total;
  for (const auto& pcs : devices->pcs_list_->entries_) {
    if (!pcs || !pcs->pcs_general_) continue;
    const double rated = std::atof(pcs->pcs_general_->rated_output_.c_str());
    const double solar = std::atof(pcs->pcs_general_->solar_battery_power_.c_str());
    // Each PCS counts with the smaller of its two figures. Rated 5.0 with solar 4.0 adds 4.0, and
    // rated 5.0 with solar 6.0 adds 5.0, which makes 9.0 together. A blank figure reads as 0 and
    // adds nothing.
    total += std::min(rated, solar);
    if (!LoggerLog::IsEnabled(kLogLevelD)) continue;
    VELK_LOG_D(kLogTag, "name:" + pcs->pcs_name_ + " rated_output:" + Fixed(rated) +
                            " solar_battery_power:" + Fixed(solar) +
                            " total_capacity:" + Fixed(total));
  }
  return total;
}

std::vector<std::string> SystemSettingXmlManager::GetStringSensorModules(
    const std::string& key) const {
  auto devices = GetDeviceList();
  if (!devices || !devices->string_sensor_list_) return {};
  for (const auto& sensor : devices->string_sensor_list_->entries_) {
    if (!sensor) continue;
    // The first sensor that knows the key supplies the modules, and later sensors are not
    // consulted. An unknown key gives an empty list.
    auto it = sensor->module_map_.find(key);
    if (it != sensor->module_map_.end()) return it->second;
  }
  return {};
}

std::vector<std::string> SystemSettingXmlManager::GetConnectedDeviceNames() const {
  std::vector<std::string> names;
  auto devices = GetDeviceList();
  if (!devices || !devices->subdevice_list_) return names;
  for (const auto& sub : devices->subdevice_list_->entries_) {
    if (!sub || !sub->connected_device_) continue;
    if (sub->connected_device_->kind_ != "5") continue;
    // The list receives the sub-device's own device_id_, while the log line below shows the name
    // of the device connected to it.
    names.push_back(sub->device_id_);
    if (!LoggerLog::IsEnabled(kLogLevelV)) continue;
    VELK_LOG_V(kLogTag, "name:" + sub->connected_device_->name_ +
                            " detect DeviceList/SubDevice/ConnectedDevice");
  }
  return names;
}

bool SystemSettingXmlManager::GetConnectedDeviceValue(const std::string& deviceId,
                                                      const std::string& deviceNumber) const {
  // Numbers are compared by value, so "07" matches 7. Text without leading digits becomes 0 and
  // would match a device number of 0.
  const long number = std::strtol(deviceNumber.c_str(), nullptr, 10);
  auto devices = GetDeviceList();
  if (!devices || !devices->subdevice_list_) return false;
  for (const auto& sub : devices->subdevice_list_->entries_) {
    if (!sub || sub->device_id_ != deviceId || !sub->connected_device_) continue;
    // Several sub-devices may share the id, so the loop goes on until the number fits as well.
    // False therefore means either disabled or not found.
    if (static_cast<long>(sub->connected_device_->device_number_) == number) {
      return sub->connected_device_->enabled_;
    }
  }
  return false;
}

}  // namespace velk
