#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/Singleton.h"
#include "settings/XmlDataLogItem.h"

namespace velk {

// Owns VrmSetting.xml, which switches on the VRM value log and names the values it writes, the
// folder of its CSV files and how many files stay. Read once at start-up; the log is enabled
// only when the whole setting is usable, every doubt leaves it off.
class VrmSettingXmlManager {
  VELK_SINGLETON_DECLARE(VrmSettingXmlManager)

 public:
  static constexpr const char* kKeyEnabled = "Enabled";
  static constexpr const char* kKeyLoggingDirectory = "loggingDirectory";
  static constexpr const char* kKeyMaxNumberOfLog = "maxNumberOfLog";
  static constexpr int kDefaultMaxNumberOfLog = 1000;
  static constexpr int kMinMaxNumberOfLog = 10;
  static constexpr int kMaxMaxNumberOfLog = 10000;

  virtual ~VrmSettingXmlManager();
  VrmSettingXmlManager(const VrmSettingXmlManager&) = delete;
  VrmSettingXmlManager& operator=(const VrmSettingXmlManager&) = delete;

  // Reads and checks the file (the constructor runs it).
  void Load();
  // Decides whether the loaded setting turns the log on.
  void Validate();

  bool IsEnabled();
  // The folder of the CSV files, without the root prefix.
  std::string GetLoggingDirectory();
  // 10..10000; anything else reads as 1000.
  int GetMaxNumberOfLog();
  // The key's text read as an integer (base 0), or the default when it is absent or unusable.
  int GetInt(const std::string& name, int defaultValue);
  // The key's text; "" when absent.
  std::string GetValue(const std::string& name);

  // Null until a `logItem` was read. Stays valid for the life of the process (the setting is
  // never reloaded outside tests).
  const XmlDataLogItem* GetLogItem();
  // Takes ownership and drops the previous list.
  void SetLogItem(XmlDataLogItem* logItem);

  // Tests only: forgets everything and reads the file under the current root again.
  void ReloadForTest();

 private:
  VrmSettingXmlManager();

  void SetDefaults();
  void SetValue(const std::string& name, const std::string& value);

  using Table = std::unordered_map<std::string, std::string>;
  // The table and its lock are class-wide and never destroyed.
  static Table& table();
  static std::recursive_mutex& mutex();

  std::unique_ptr<XmlDataLogItem> log_item_;
};

}  // namespace velk
