#include "commands/SendDevicePurchaseMeterSettingCommand.h"

#include <Poco/DOM/Element.h>
#include <Poco/DOM/Node.h>
#include <Poco/DateTime.h>

#include <cstdio>

#include "core/ByteDataHolder.h"
#include "core/CheckSum.h"
#include "core/HexUtil.h"
#include "core/LoggerLog.h"
#include "core/StringUtil.h"
#include "core/TimeStamp.h"
#include "messages/CommandDocumentBuilder.h"
#include "polling/DeviceComProcessAccessData.h"
#include "polling/LoggingInfoChannel.h"
#include "polling/LoggingInfoDevice.h"
#include "polling/LoggingManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/XmlDataChannel.h"
#include "settings/XmlDataChannelList.h"
#include "settings/XmlDataGeneral.h"
#include "settings/XmlDataGeneralSelfConsumptionControl.h"

namespace velk {

namespace {

const char kTag[] = "SndDevPurMetSettingCmd";
const char kExecute[] = "Execute";
const char kSelectorX[] = "7";

struct RegisterValue {
  const char* reg;
  const char* value;
};

// The meter's measuring defaults, in ascending register order.
const RegisterValue kDefaultRegisters[] = {
    {"F013", "00000000"}, {"F021", "000005DC"}, {"F022", "00000000"},
    {"F027", "00000000"}, {"F028", "00000000"}, {"F029", "00000000"},
    {"F041", "00000002"}, {"F043", "00000001"}, {"F044", "00000001"},
};

struct RegisterKey {
  const char* reg;
  const char* key;
};

const RegisterKey kRecordedRegisters[] = {
    {"F000", "applicableCircuit"},   {"F001", "primaryVoltage"},
    {"F002", "ratedPrimaryCurrent"}, {"F010", "ctType"},
    {"F027", "alarmLowerLimit"},     {"F081", "secondaryVoltage"},
};

const char kAlarmLowerLimit[] = "alarmLowerLimit";

// One register write of the request.
struct RegisterWrite {
  std::string reg;
  std::string value;
};

std::string Format(const char* pattern, const std::string& a, const std::string& b = "",
                   const std::string& c = "") {
  char text[128];
  std::snprintf(text, sizeof text, pattern, a.c_str(), b.c_str(), c.c_str());
  return text;
}

std::string Hex2(int value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02x", value & 0xFF);
  return text;
}

}  // namespace

int SendDevicePurchaseMeterSettingCommand::GetFrameSize(const std::string& text) {
  return HexUtil::GetByteLength(text) + 4;
}

bool SendDevicePurchaseMeterSettingCommand::CreateSetCommand(const std::string& text,
                                                             std::vector<uint8_t>* buffer) {
  const int size = GetFrameSize(text);
  // An odd digit would be dropped silently; an entry longer than a request frame is cut by
  // nobody: both are refused.
  if (text.size() % 2 != 0 || size > DeviceComProcessAccessData::kMaxRequestBytes) return false;
  buffer->assign(static_cast<size_t>(size), 0);
  if (HexUtil::HexStringToBytes(text, buffer->data() + 2, size - 4) != 0) return false;
  AppendErrorCheck(buffer);
  const int length = size - 2;
  (*buffer)[0] = static_cast<uint8_t>(length & 0xFF);
  (*buffer)[1] = static_cast<uint8_t>(length >> 8);
  return true;
}

void SendDevicePurchaseMeterSettingCommand::AppendErrorCheck(std::vector<uint8_t>* buffer) {
  if (buffer->size() < 4) return;
  const auto crc =
      CheckSum::Crc16Modbus(buffer->data() + 2, static_cast<uint32_t>(buffer->size() - 4));
  if (!crc || crc->size_ < 2) return;
  (*buffer)[buffer->size() - 2] = crc->data_[0];
  (*buffer)[buffer->size() - 1] = crc->data_[1];
}

std::string SendDevicePurchaseMeterSettingCommand::SetMeterSettingValue(const std::string& reg) {
  for (const RegisterKey& entry : kRecordedRegisters) {
    if (reg == entry.reg) return entry.key;
  }
  return "";
}

void SendDevicePurchaseMeterSettingCommand::ReleaseSendData(SendList* list,
                                                            std::vector<int>* sizes) {
  list->clear();
  list->shrink_to_fit();
  sizes->clear();
}

std::shared_ptr<SendReplyCommand> SendDevicePurchaseMeterSettingCommand::CreateFailReply() const {
  VELK_LOG_D(kTag, "Create fail reply");
  return std::make_shared<SendReplyCommand>(
      CreateCommandResponseDocument(false, id_, nullptr, nullptr));
}

bool SendDevicePurchaseMeterSettingCommand::AddFrame(const std::string& text, const char* what,
                                                     SendList* list, std::vector<int>* sizes) {
  VELK_LOG_D(kTag, "create cmd  dat:" + text + ", size:" + std::to_string(GetFrameSize(text)));
  std::vector<uint8_t> buffer;
  if (!CreateSetCommand(text, &buffer)) {
    LoggerLog::E(kTag, "CreateSetCommand Dat conv fail.");
    LoggerLog::E(kTag, std::string(kExecute) + what);
    return false;
  }
  sizes->push_back(static_cast<int>(buffer.size()));
  list->push_back(std::move(buffer));
  return true;
}

std::shared_ptr<SendReplyCommand> SendDevicePurchaseMeterSettingCommand::Execute() {
  const bool full = command_name_ != kSingleName;
  SystemSettingXmlManager* settings = SystemSettingXmlManager::GetInstance();
  const auto general = settings->GetGeneral();
  if (!general) {
    LoggerLog::E(kTag, std::string(kExecute) + " SystemSetting.xml general not exist");
    return CreateFailReply();
  }
  const auto control = general->self_consumption_control_;
  // The purchase meters in slot order; unused slots are no entries.
  std::vector<std::string> meters;
  if (control) {
    for (const auto& meter : control->purchase_meters_) {
      if (!meter.empty()) meters.push_back(meter);
    }
  }
  if (meters.empty()) {
    LoggerLog::E(kTag, std::string(kExecute) + " SystemSetting.xml SCCtl not exist");
    return CreateFailReply();
  }
  const auto channelList = settings->GetChannelList();
  if (!channelList) {
    LoggerLog::E(kTag, std::string(kExecute) + " SystemSetting.xml Ch List not exist");
    return CreateFailReply();
  }

  // The request: the meter selector and the register writes, in request order.
  std::string selector;
  bool hasSelector = false;
  std::vector<RegisterWrite> writes;
  bool malformed = false;
  if (request_data_ != nullptr) {
    for (const Poco::XML::Node* child = request_data_->firstChild(); child != nullptr;
         child = child->nextSibling()) {
      if (child->nodeType() != Poco::XML::Node::ELEMENT_NODE) continue;
      const auto* element = static_cast<const Poco::XML::Element*>(child);
      const std::string x = element->getAttribute("x");
      const std::string reg = element->getAttribute("address");
      const std::string value = element->innerText();
      VELK_LOG_D(kTag, "Rq Cmd p:" + x + ", addr:" + reg + " dat:" + value);
      if (x == kSelectorX) {
        selector = value;
        hasSelector = true;
      }
      if (x.empty() || reg.empty() || value.empty()) continue;
      // A register is four hexadecimal digits and its value eight (two registers): anything
      // else would make a frame whose byte count does not match its data.
      if (reg.size() != 4 || value.size() != 8) {
        LoggerLog::E(
            kTag, std::string(kExecute) + " Rq Cmd addr:" + reg + " dat:" + value + " length err");
        malformed = true;
      }
      writes.push_back({reg, value});
    }
  }

  int meterId = 0;
  if (full) {
    if (hasSelector) {
      for (const auto& channel : channelList->GetChannels()) {
        if (!channel || meterId != 0) continue;
        const auto info = LoggingInfoChannel::CreateFromXmlChannel(*channel);
        if (!info) continue;
        for (const auto& device : info->GetDeviceInfoList()) {
          if (device && device->GetDeviceName() == selector) {
            meterId = device->GetDeviceId();
            break;
          }
        }
      }
    }
  } else {
    size_t entry = 0;
    int32_t error = 0;
    const int32_t k = StringUtil::ToInt(selector, &error);
    if (hasSelector && error == 0 && k >= 1 && static_cast<size_t>(k) <= meters.size()) {
      entry = static_cast<size_t>(k - 1);
    }
    error = 0;
    meterId = StringUtil::ToInt(meters[entry], &error);
    if (error != 0) meterId = 0;
  }
  VELK_LOG_D(kTag, std::string(kExecute) + " met_id:" + std::to_string(meterId));

  std::shared_ptr<LoggingInfoDevice> meter;
  int channelNumber = 0;
  if (meterId != 0) {
    for (const auto& channel : channelList->GetChannels()) {
      if (!channel || meter) continue;
      const auto info = LoggingInfoChannel::CreateFromXmlChannel(*channel);
      if (!info) continue;
      for (const auto& device : info->GetDeviceInfoList()) {
        if (device && device->GetDeviceId() == meterId) {
          meter = device;
          channelNumber = info->GetChannelNumber();
          break;
        }
      }
    }
  }
  if (!meter) {
    LoggerLog::E(kTag, std::string(kExecute) + " Snd Dev Setting cmd Dev Ch Not Exist");
    return CreateFailReply();
  }
  if (malformed) return CreateFailReply();

  const std::string slave = Hex2(meter->GetModbusAddress());
  SendList list;
  std::vector<int> sizes;
  std::map<std::string, std::string> recorded;
  bool built = AddFrame(Format("%s0600000700", slave), " Start Dat conv fail.", &list, &sizes);
  if (built && full) {
    for (const RegisterValue& row : kDefaultRegisters) {
      built = AddFrame(Format("%s10%s000204%s", slave, row.reg, row.value), " Set Dat conv fail.",
                       &list, &sizes);
      if (!built) break;
    }
    if (built) {
      // The meter keeps UTC.
      const Poco::DateTime now = TimeStamp::Now()->GetDateTime();
      const std::string date = "00" + Hex2(now.year() % 100) + Hex2(now.month()) + Hex2(now.day());
      const std::string time = "0000" + Hex2(now.hour()) + Hex2(now.minute());
      built = AddFrame(Format("%s10FF00000408%s%s", slave, date, time), " Start Dat conv fail.",
                       &list, &sizes);
    }
  }
  for (const RegisterWrite& write : writes) {
    if (!built) break;
    built = AddFrame(Format("%s10%s000204%s", slave, write.reg, write.value),
                     " Start Dat conv fail.", &list, &sizes);
    const std::string key = SetMeterSettingValue(write.reg);
    if (built && !key.empty()) recorded[key] = write.value;
  }
  if (built) built = AddFrame(Format("%s0600000400", slave), " End Dat conv fail.", &list, &sizes);
  if (!built) {
    ReleaseSendData(&list, &sizes);
    return CreateFailReply();
  }

  LoggingManager* manager = LoggingManager::GetInstance();
  if (!full) {
    manager->SetInterrupted();
    VELK_LOG_V(kTag, "Interrupted set");
  }
  const bool accepted =
      manager->SendDeviceSettingCommand(channelNumber, meter->GetAddress(), list, sizes);
  ReleaseSendData(&list, &sizes);
  if (!accepted) {
    LoggerLog::E(kTag, std::string(kExecute) + "Snd Dev Setting cmd fail.");
    return CreateFailReply();
  }
  VELK_LOG_D(kTag, std::string(kExecute) +
                       " Ud SystemSetting.xml "
                       "<deviceList/pulseElectricityMeterList/pulseElectricityMeter>");
  if (full) recorded[kAlarmLowerLimit] = "00000000";
  settings->UpdatePulseElectricityMeterList(meter->GetDeviceName(), recorded);
  VELK_LOG_D(kTag, "Create success reply");
  return CreateSuccessReply();
}

}  // namespace velk
