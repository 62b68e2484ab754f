/*
 * Keeps the registered devices with their measured values and hands the values out as flat lists,
 * joined with display names or with the VRM list. The constructor fills the three lookup tables,
 * RegisterDevice adds devices, and the Get calls combine one device with one table. Those calls
 * hold mutex_ only while they copy shared pointers out, so the walk through a device's values runs
 * without it. The values handed out are shared objects, so a display name set by one call shows
 * for whoever else holds them.
 */
#include "polling/MeasurementValueManager.h"

#include <Poco/Exception.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "settings/VrmSettingXmlManager.h"

namespace velk {
namespace {

const char kTag[] = "MVManager";
// LoadVrmList and GetVrmValues use this one key, so vrm_lists_ holds at most one list, used for
// every device.
const char kVrmListKey[] = "ALL";
constexpr size_t kInitialBuckets = 10;

}  // namespace

VELK_SINGLETON_DEFINE(MeasurementValueManager)

MeasurementValueManager::MeasurementValueManager()
    : devices_(kInitialBuckets),
      vrm_lists_(kInitialBuckets),
      value_lists_(kInitialBuckets),
      csv_names_(kInitialBuckets) {
  LoadBuiltInTable();
  LoadCsvNames();
  LoadVrmList();
}

// Rows are grouped by type and keep their order here, which is the order GetDeviceValues returns.
// An id is unique only within its type: 301202 is 出力電力 (PV2) for UniversalMeter but 入力電力 for PMP.
void MeasurementValueManager::LoadBuiltInTable() {
  struct Row {
    const char* type;
    const char* id;
    const char* name;
  };
  static const Row kRows[] = {
      {"PCS", "101100", "入力電圧"},
      {"PCS", "101101", "入力電流"},
      {"PCS", "101102", "入力電力"},
      {"PCS", "111200", "出力電圧"},
      {"PCS", "111201", "出力電流"},
      {"PCS", "111202", "出力電力"},
      {"PCS", "114202", "積算電力量"},
      {"PCS", "623202", "負荷電力量"},
      {"PCS", "601202", "買電電力"},
      {"PCS", "603202", "買電電力量"},
      {"PCS", "703102", "充電電力量"},
      {"PCS", "713102", "放電電力量"},
      {"PCS", "113202", "積算電力量 (PV1)"},
      {"PCS", "701102", "充放電電力"},
      {"PCS", "721034", "残量"},
      {"PCS", "751061", "双方向PCS状態"},
      {"IrradiationMeter", "401006", "日射"},
      {"IrradiationMeter", "421005", "モジュール温度"},
      {"IrradiationMeter", "431005", "気温"},
      {"UniversalMeter", "301202", "出力電力 (PV2)"},
      {"UniversalMeter", "303202", "積算発電電力"},
      {"UniversalMeter", "313202", "積算発電電力逆方向"},
      {"PMP", "301202", "入力電力"},
      {"PMP", "601202", "瞬時電力"},
      {"PMP", "603202", "積算電力量"},
  };
  std::unordered_map<std::string, std::shared_ptr<ValueInfoList>> lists(kInitialBuckets);
  for (const Row& row : kRows) {
    auto& list = lists[row.type];
    if (!list) list = std::make_shared<ValueInfoList>();
    list->push_back(std::make_shared<ValueInfo>(row.id, row.name));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  value_lists_.clear();
  for (auto& entry : lists) value_lists_[entry.first] = entry.second;
}

namespace {

// A six-character id that reads as a non-negative integer by C rules (leading 0: octal).
bool IsValueId(const std::string& text) {
  if (text.size() != 6) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  // Base 0 also takes hex, so 0x12AB passes. 012345 passes as octal, while 089999 fails because
  // parsing stops at the 8 and end falls short of the sixth character.
  const long long value = std::strtoll(begin, &end, 0);
  return errno == 0 && end == begin + text.size() && value >= 0;
}

}  // namespace

// Replaces all CSV names at once. If the file cannot be opened the new map is empty, and
// GetDeviceValuesWithCsvNames then names values by their ids.
void MeasurementValueManager::LoadCsvNames() {
  std::unordered_map<std::string, std::shared_ptr<ValueInfoMap>> names(kInitialBuckets);
  const std::string path = FileUtil::GetInstance()->GetMeasurementIdNameSettingPath();
  std::ifstream file(path);
  if (!file.is_open()) {
    LoggerLog::I(kTag, "Colud not load MeasurementIdNameSetting.csv file.");
  } else {
    try {
      std::string line;
      while (std::getline(file, line)) {
        // Fields split at every comma; a comma at the very end adds no field.
        std::vector<std::string> fields(1);
        for (char c : line) {
          if (c == ',') {
            fields.emplace_back();
          } else {
            fields.back() += c;
          }
        }
        if (!line.empty() && line.back() == ',') fields.pop_back();
        // "PCS,101100,x," has three fields and is taken; "PCS,101100," has two and is skipped, as
        // is a row whose name contains a comma, which makes four.
        if (fields.size() != 3 || !IsValueId(fields[1])) continue;
        auto& map = names[fields[0]];
        if (!map) map = std::make_shared<ValueInfoMap>(kInitialBuckets);
        // The first row for a type and id wins; later duplicates are ignored.
        if (map->count(fields[1]) == 0) {
          (*map)[fields[1]] = std::make_shared<ValueInfo>(fields[1], fields[2]);
        }
      }
    } catch (const Poco::Exception& e) {
      // Rows read before the exception stay in names and are still installed below.
      LoggerLog::E(kTag, "MeasurementIdNameSetting.csv file err. [" + e.displayText() + "]");
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  csv_names_ = std::move(names);
}

std::shared_ptr<MeasurementDevice> MeasurementValueManager::FindDevice(
    const std::string& deviceKey) const {
  // The returned pointer keeps the device alive even if RegisterDevice replaces it once the lock
  // is released.
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = devices_.find(deviceKey);
  return found == devices_.end() ? nullptr : found->second;
}

void MeasurementValueManager::GetDeviceValues(
    const std::string& deviceKey, const std::string& deviceType,
    std::vector<std::shared_ptr<MeasurementValue>>& list) const {
  std::shared_ptr<MeasurementDevice> device;
  std::shared_ptr<const ValueInfoList> table;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = devices_.find(deviceKey);
    if (found == devices_.end()) return;
    device = found->second;
    auto type = value_lists_.find(deviceType);
    if (type == value_lists_.end()) return;
    table = type->second;
  }
  // An id the device has no value for gives null and is passed over; an id present under several
  // branches adds several values in a row.
  for (const auto& info : *table) {
    auto values = device->GetValuesByValueId(info->value_id_, info->name_);
    if (values) list.insert(list.end(), values->begin(), values->end());
  }
}

// Unlike in GetDeviceValues, a type without names does not end the call: the values are still
// listed, named by id. They come in the order of an unordered map, so callers cannot rely on it.
void MeasurementValueManager::GetDeviceValuesWithCsvNames(
    const std::string& deviceKey, const std::string& deviceType,
    std::vector<std::shared_ptr<MeasurementValue>>& list) const {
  std::shared_ptr<MeasurementDevice> device;
  std::shared_ptr<const ValueInfoMap> names;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = devices_.find(deviceKey);
    if (found == devices_.end()) return;
    device = found->second;
    auto type = csv_names_.find(deviceType);
    if (type != csv_names_.end()) names = type->second;
  }
  for (const auto& entry : device->GetValueIdMap()) {
    std::string name = entry.first;
    if (names) {
      auto named = names->find(entry.first);
      if (named != names->end()) name = named->second->name_;
    }
    for (const auto& value : *entry.second) {
      value->SetDisplayName(name);
      list.push_back(value);
    }
  }
}

MeasurementValueManager::~MeasurementValueManager() = default;

void MeasurementValueManager::LoadVrmList() {
  const XmlDataLogItem* logItem = VrmSettingXmlManager::GetInstance()->GetLogItem();
  std::lock_guard<std::mutex> lock(mutex_);
  vrm_lists_.clear();
  // Without an item the list stays cleared, and GetVrmValues then appends nothing.
  if (logItem == nullptr) {
    VELK_LOG_D(kTag, "VRM: item nullptr");
    return;
  }
  auto list = std::make_shared<VrmValueList>();
  for (const auto& item : logItem->GetLogItems()) {
    list->push_back(std::make_shared<VrmValueInfo>(item->GetValueId(), item->GetBranchNo()));
  }
  vrm_lists_[kVrmListKey] = std::move(list);
}

void MeasurementValueManager::RegisterDevice(const std::shared_ptr<MeasurementDevice>& device) {
  if (!device) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // The device's own name is the key that the Get calls take as deviceKey.
  devices_[device->GetName()] = device;
}

void MeasurementValueManager::GetVrmValues(
    const std::string& deviceKey, std::vector<std::shared_ptr<MeasurementValue>>& list) const {
  std::shared_ptr<MeasurementDevice> device;
  std::shared_ptr<const VrmValueList> vrmList;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = devices_.find(deviceKey);
    if (found == devices_.end()) return;
    device = found->second;
    auto vrm = vrm_lists_.find(kVrmListKey);
    if (vrm == vrm_lists_.end()) return;
    vrmList = vrm->second;
  }
  // An entry that occurs twice in the VRM list appends its values twice.
  for (const auto& info : *vrmList) {
    auto values = device->GetValues(info->branch_no_, info->value_id_);
    if (values) list.insert(list.end(), values->begin(), values->end());
  }
}

// The inner block releases mutex_ before the loaders run, because each of them locks it again and
// a std::mutex must not be locked twice by one thread. The built-in table is constant, so it is
// not loaded again.
void MeasurementValueManager::ResetForTest() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    devices_.clear();
  }
  LoadCsvNames();
  LoadVrmList();
}

}  // namespace velk
