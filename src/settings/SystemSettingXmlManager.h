#pragma once

#include <Poco/Mutex.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Singleton.h"
#include "core/XmlNode.h"
#include "settings/PackedXmlTree.h"
#include "settings/XmlDataAlert.h"
#include "settings/XmlDataChannelList.h"
#include "settings/XmlDataContactList.h"
#include "settings/XmlDataDeviceInfo.h"
#include "settings/XmlDataDeviceList.h"
#include "settings/XmlDataGeneral.h"
#include "settings/XmlDataLoggerAttribute.h"
#include "settings/XmlDeviceInfo.h"

namespace velk {

// One consistent set of SystemSetting.xml records: the `logger` tree and every record built from
// it by the same parse. A null pointer means the block was absent (or nothing was parsed yet).
// Everything is immutable and shared, so a snapshot stays valid however long its holder keeps
// it, whatever loads happen meanwhile. The tree is needed only to write the file again, so it is
// kept packed (a large plant's tree would otherwise take most of the settings' memory).
struct SystemSettingSnapshot {
  std::shared_ptr<const PackedXmlTree> root_node;
  std::shared_ptr<const XmlDataLoggerAttribute> logger_attribute;
  std::shared_ptr<const XmlDataGeneral> general;
  std::shared_ptr<const XmlDataDeviceList> device_list;
  std::shared_ptr<const XmlDataContactList> contact_list;
  std::shared_ptr<const XmlDataChannelList> channel_list;
  std::shared_ptr<const XmlDataAlert> alert;
};

// Owns SystemSetting.xml: reads it at start-up and after every change, keeps the parsed tree and
// the records built from it, rewrites the root attributes that describe the board and the
// installed software, saves with a backup copy taken first, and answers every other part's
// questions about the plant. Records are handed out as shared immutable snapshots; a load builds
// a complete new set and swaps it in only when the whole tree parsed.
//
// Paths come from FileUtil at each use, so a test that installs a fresh root and calls
// ResetForTest starts the singleton anew.
class SystemSettingXmlManager {
  VELK_SINGLETON_DECLARE(SystemSettingXmlManager)

 public:
  static constexpr const char* kLogTag = "SystemSettingXmlMgr";
  // What the stamped attributes (serial, versions, ids, timestamp) may add to a tree when it is
  // saved, at most: a file read or a tree received must be writable with this much more.
  static constexpr std::size_t kStampAllowance = 4096;

  // Configuration commands build short-lived instances of their own.
  SystemSettingXmlManager();
  virtual ~SystemSettingXmlManager();
  SystemSettingXmlManager(const SystemSettingXmlManager&) = delete;
  SystemSettingXmlManager& operator=(const SystemSettingXmlManager&) = delete;

  // ---- Files ----
  // A deep copy of the `logger` element of the file at the (real) path, or null. Unless quiet,
  // a read failure is reported and logged, and a failure on the live file asks for a restart
  // (never while the process is still bringing its settings up for the first time).
  std::unique_ptr<XmlNode> LoadSystemSettingXmlNode(const std::string& path, bool quiet);
  std::unique_ptr<XmlNode> GetSystemSettingXmlText();
  std::unique_ptr<XmlNode> GetDefaultSystemSettingXmlText();

  // Reads the live file, rewrites the identity attributes, parses, notifies the controls, and
  // saves when the identity changed. A live file that reads but could not be written back (its
  // rewrite would be refused by this reader) counts as one that does not parse. At start-up a
  // live file that does not parse is replaced by the backup copy when that one parses;
  // otherwise the load fails without a restart.
  bool Load();
  // Parses a tree the caller built or read; null gives false. A tree that fails leaves the
  // records as they were.
  bool LoadFromString(std::unique_ptr<XmlNode> tree);
  // Rewrites the tree's identity attributes; with apply, also parses it (the manager then owns
  // it) and saves. Without apply the caller keeps the rewritten tree.
  bool ApplyXmlText(std::unique_ptr<XmlNode>& tree, bool force, bool apply);
  bool ApplyXmlText(std::unique_ptr<XmlNode>&& tree, bool force, bool apply);
  // Rewrites serial, appversion and version from the board, fills empty loggerId / plantId from
  // the live file, and sets timestamp when anything changed (or force). Returns changed.
  bool ValidateLoggerAttributes(XmlNode* node, bool force);
  // Builds every record from the tree and swaps the new set in. Exceptions of the block parsers
  // pass to the caller, and the records held so far stay.
  void Parse(std::unique_ptr<XmlNode> tree);
  // Backup, then writes the tree over the live file. A tree that the reader would refuse once
  // written is not saved: false, and neither file is touched.
  bool Save();
  // Copies the live file over the backup file once the live file has been read back as Load
  // reads it: the backup is what start-up falls back to, so a live file that would not load
  // never replaces it (false).
  bool Backup();
  bool RestoreBackup();
  bool SaveAsRestoreFile();
  // Makes sure `general/useMqtt` holds a value ("1" when missing or empty).
  bool EnsureUseMqtt();
  void Clear();

  // Each replaces one part of the current set (null allowed).
  void SetRootNode(std::unique_ptr<XmlNode> node);
  void SetLoggerAttribute(std::shared_ptr<const XmlDataLoggerAttribute> record);
  void SetGeneral(std::shared_ptr<const XmlDataGeneral> record);
  void SetDeviceList(std::shared_ptr<const XmlDataDeviceList> record);
  void SetContactList(std::shared_ptr<const XmlDataContactList> record);
  void SetChannelList(std::shared_ptr<const XmlDataChannelList> record);
  void SetAlert(std::shared_ptr<const XmlDataAlert> record);

  // ---- Record accessors: snapshots that stay valid across later loads ----
  SystemSettingSnapshot GetSnapshot() const;
  // A tree equal to the current `logger` tree, unpacked for this call; null when none.
  std::shared_ptr<const XmlNode> GetRootNode() const;
  std::shared_ptr<const XmlDataLoggerAttribute> GetLoggerAttribute() const;
  std::shared_ptr<const XmlDataGeneral> GetGeneral() const;
  std::shared_ptr<const XmlDataDeviceList> GetDeviceList() const;
  std::shared_ptr<const XmlDataContactList> GetContactList() const;
  std::shared_ptr<const XmlDataChannelList> GetChannelList() const;
  std::shared_ptr<const XmlDataAlert> GetAlert() const;

  // ---- Identity and general options ("" when the record is absent) ----
  std::string GetSerial() const;
  std::string GetLoggerId() const;
  std::string GetPlantId() const;
  std::string GetLoggerIp() const;
  std::string GetLocale() const;
  std::string GetTimezone() const;
  std::string GetOutputControlPlantId() const;
  // Whether the plant id is set, without a copy of the settings or the id (asked for every
  // measured value).
  bool HasOutputControlPlantId() const;
  std::string GetOutputControlStandAlone() const;
  std::string GetStepControlforOC() const;
  std::string GetFacilityCertifiedCapacity() const;
  std::string GetElectricitySalesType() const;

  // ---- Summary period ----
  int GetSummaryPeriodCode() const;
  int GetSummaryIntervalMinutes() const;
  // Minutes of a summary period code: 1 -> 1, 2 -> 5, 3 -> 10, 4 -> 30, 5 -> 60, else 5.
  static int SummaryIntervalMinutesOf(int code);

  // ---- Link state ----
  // 1 nothing configured, 2 cloud cooperation off, 3 not yet registered, 4 linked.
  int GetCommunicationState() const;
  bool IsServerLinkEnabled() const;
  bool IsCloudRegistrationPending() const;

  // ---- Device lookups (channels in order, addresses in order; the first match wins) ----
  std::string GetDeviceIdByName(const std::string& deviceName) const;
  std::string GetDeviceNameById(const std::string& deviceId) const;
  std::string GetDeviceKeyById(const std::string& deviceId) const;
  bool IsPcsDevice(const std::string& deviceId) const;
  void GetAllDeviceInfo(std::vector<std::shared_ptr<XmlDeviceInfo>>& list) const;
  std::shared_ptr<XmlDeviceInfo> FindDeviceInfo(int32_t channelNo, int32_t addressNo) const;
  // Null unless the key is four decimal digits.
  std::shared_ptr<XmlDeviceInfo> FindDeviceInfoByKey(const std::string& key) const;
  std::shared_ptr<const XmlDataDeviceInfo> GetDeviceInfoByKey(const std::string& key) const;

  // ---- PCS and sub-device figures ----
  // The smallest solar-battery power over rated output among the PCS; a PCS whose rated output
  // is not above 0 has no ratio and is passed over.
  double PcsMinsolarBatteryPowerDivRatedOutput() const;
  double GetTotalPcsCapacity() const;
  std::vector<std::string> GetStringSensorModules(const std::string& key) const;
  std::vector<std::string> GetConnectedDeviceNames() const;
  bool GetConnectedDeviceValue(const std::string& deviceId, const std::string& deviceNumber) const;

  // Called in the order added after every load that changed the records, so the controls take
  // the new settings. app/ adds them at start-up in the order the system needs.
  using ReloadListener = std::function<void()>;
  void AddReloadListener(ReloadListener listener);

  // Forgets the records of the singleton and that the settings were ever loaded in this
  // process, so a suite can start over under a fresh root (tests only).
  static void ResetForTest();

  // ---- Editors: each changes a fresh copy of the live file, loads and saves it, and pushes the
  // file to the server when the link is configured; a refused push puts the previous content
  // back (file and records). Editors serialise among themselves on a lock of their own and
  // never hold the settings lock while they wait for the server. ----
  bool AppendFacilityCertifiedCapacity(const std::string& capacity);
  // Bits of `flags`: 1 the output-control plant id, 2 the schedule server URL, 4 the
  // stand-alone value. Reloads (and notifies the controls) after the push or without one.
  bool ChangeOutputControlSettings(int flags, const std::string& plantId, const std::string& url,
                                   const std::string& standAlone);
  bool UpdateUseParticularThreshold(const std::string& value);
  bool UpdatePvStartupDate(const std::string& date);
  // Fills the empty serials of `general/echonetDeviceInfo` (the block is added when missing).
  bool UpdateEchonetDeviceInfo(const std::string& pcsSerial,
                               const std::string& storageBatterySerial,
                               const std::string& gatewaySerial,
                               const std::string& storageBatteryRevision);
  // Registers one device found on the ECHONET channel (channel 4); `node` is its `address`
  // element. `counter` is the channel list's device counter; `outNo` receives the address
  // number of a replaced device.
  bool UpdateEchonetDeviceList(std::unique_ptr<XmlNode> node, const std::string& serial,
                               int& counter, const std::string& pairedNo, std::string& outNo);
  // Sets the purchase-meter settings of every pulse meter of that name; no push.
  bool UpdatePulseElectricityMeterList(const std::string& meterName,
                                       const std::map<std::string, std::string>& settings);

  // Element builders and tree operations of the ECHONET registration.
  static std::string ReplaceMarkedEchonetDevice(XmlNode* list, const std::string& no,
                                                const std::string& name, const std::string& model,
                                                const std::string& serial);
  static std::string UpdateReplacedChannelAddress(XmlNode* addressList, const XmlNode* node,
                                                  const std::string& oldName,
                                                  const std::string& name,
                                                  const std::string& model);
  static std::unique_ptr<XmlNode> CreateHouseHoldSolarPowerGenerationDeviceElement(
      const std::string& no, const std::string& name, const std::string& model,
      const std::string& serial);
  static std::unique_ptr<XmlNode> CreateStorageBatteryDeviceElement(const std::string& no,
                                                                    const std::string& name,
                                                                    const std::string& model,
                                                                    const std::string& serial);
  static std::unique_ptr<XmlNode> CreateSmartMeterDeviceElement(const std::string& no,
                                                                const std::string& name,
                                                                const std::string& model,
                                                                const std::string& serial);
  static std::unique_ptr<XmlNode> CreateElectricityMeterElement(const std::string& no,
                                                                const std::string& name);
  static bool SetVirtualPcsInterface(XmlNode* list, const std::string& iface, const std::string& no,
                                     const std::string& target);

 private:
  // Reads the file's `logger` element into a tree; null when the document has none. Throws
  // Poco exceptions when the file cannot be read or parsed.
  static std::unique_ptr<XmlNode> ReadLoggerTree(const std::string& path);
  // ReadLoggerTree, turning away (Poco::DataFormatException) a tree that could not be written
  // back once stamped.
  static std::unique_ptr<XmlNode> ReadLoadableTree(const std::string& path);
  // Save; `liveReadBack` when the live file is the one this load has just read, so that the
  // backup takes it without reading it again.
  bool SaveTree(bool liveReadBack);
  // Builds the records of a tree without installing them; throws what the block parsers throw.
  static SystemSettingSnapshot BuildSnapshot(std::unique_ptr<XmlNode> tree);
  // The live file at start-up did not parse: put the backup copy in its place when it parses.
  std::unique_ptr<XmlNode> FallBackToBackup();
  void InstallSnapshot(SystemSettingSnapshot snapshot);
  void NotifyControls();
  void RequestRestart();

  // How an editor pushes the saved file: (a) when cloud cooperation is on, (b) when the
  // server link is enabled.
  enum class PushRoute { kCloudCooperation, kServerLink };
  // Steps shared by the editors after the change: identity attributes, load, save, push, and
  // the roll-back of a refused push. `pushed` tells whether a push was made and accepted.
  bool CommitEdit(std::unique_ptr<XmlNode> working, std::unique_ptr<XmlNode> pristine,
                  PushRoute route, const std::string& failureMessage,
                  const std::string& successMessage, bool* pushed);
  // Identity attributes, load and save of an edited tree; false (and the records of the file
  // on disk back in place) when the tree does not load or the save fails.
  bool LoadAndSaveEdit(std::unique_ptr<XmlNode> working, const XmlNode* pristine);
  // Writes the current tree over the live file without touching the backup copy.
  bool SaveWithoutBackup();

  // Serialises the editors; never held by Load or the readers.
  Poco::Mutex edit_mutex_;

  // Serialises the operations that read, parse, edit or write the file.
  mutable Poco::Mutex mutex_;
  // Guards the current set; held only to copy or swap it.
  mutable std::mutex snapshot_mutex_;
  SystemSettingSnapshot snapshot_;
  // Whether snapshot_.general has a plant id; written with snapshot_.general under
  // snapshot_mutex_, read without it (asked for every measured value).
  std::atomic<bool> has_plant_id_{false};
  // Sets has_plant_id_ from snapshot_.general. Call with snapshot_mutex_ held.
  void NoteGeneralLocked();
  // Guards listeners_; never held while a listener runs.
  std::mutex listeners_mutex_;
  std::vector<ReloadListener> listeners_;

  // Set by the first successful Load in this process: until then a bad live file must not make
  // the daemon restart itself, or it would restart for ever.
  static std::atomic<bool> loaded_once_;
};

}  // namespace velk
