/*
 * Turns a request into a list of Modbus RTU frames for one purchase meter, hands the list to
 * LoggingManager and then records the written settings. Execute reads the request, finds the meter
 * among the configured channels and lets BuildSendList compose each frame as hexadecimal text,
 * which AddFrame converts to bytes. A frame that cannot be built stops the command before anything
 * is sent. The settings are updated after the manager has accepted the list, so a failed send
 * leaves them as they were.
 */
#include "commands/SendDevicePurchaseMeterSettingCommand.h"

#include <Poco/DOM/Element.h>
#include <Poco/DOM/Node.h>
#include <Poco/DateTime.h>

#include <cstdio>

#include "core/ByteDataHolder.h"
#include "core/CheckSum.h"
#include "core/HexUtil.h"
#include "core/LoggerLog.h"
#include "core/StringConst.h"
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

// Links a register to the settings key its value is recorded under. Registers outside this table
// are still written to the meter but leave no trace in the settings.
const RegisterKey kRecordedRegisters[] = {
    {"F000", "applicableCircuit"},   {"F001", "primaryVoltage"},
    {"F002", "ratedPrimaryCurrent"}, {"F010", "ctType"},
    {"F027", "alarmLowerLimit"},     {"F081", "secondaryVoltage"},
};

const char kAlarmLowerLimit[] = "alarmLowerLimit";

// Takes patterns with up to three %s; surplus arguments are ignored by snprintf. Text beyond 127
// characters would be cut, while the longest text built from a parsed request, the clock frame,
// has 30.
std::string Format(const char* pattern, const std::string& a, const std::string& b = "",
                   const std::string& c = "") {
  char text[128];
  std::snprintf(text, sizeof text, pattern, a.c_str(), b.c_str(), c.c_str());
  return text;
}

// The mask keeps the result at two digits, which is what fits in the buffer beside the terminator.
// The digits are hexadecimal, not decimal: 24 becomes "18".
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
  // The data goes in after the two length bytes, and the last two bytes stay free for the check
  // code, hence size - 4.
  if (HexUtil::HexStringToBytes(text, buffer->data() + 2, size - 4) != 0) return false;
  AppendErrorCheck(buffer);
  // The length, low byte first, counts the data and the check code but not itself. A register
  // write such as "0110F02100020400000000" has 11 data bytes, so the buffer has 15 and starts with
  // 0D 00.
  const int length = size - 2;
  (*buffer)[0] = static_cast<uint8_t>(length & 0xFF);
  (*buffer)[1] = static_cast<uint8_t>(length >> 8);
  return true;
}

void SendDevicePurchaseMeterSettingCommand::AppendErrorCheck(std::vector<uint8_t>* buffer) {
  // The subtraction below is unsigned, so a buffer of fewer than four bytes would wrap round to a
  // huge length.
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
  // clear() alone keeps the capacity, so shrink_to_fit() asks for the frame list's memory back as
  // well.
  list->clear();
  list->shrink_to_fit();
  sizes->clear();
}

// Each refusal in Execute ends in this same reply, so the reason for a failure is found in the
// log.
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
  // The size is read before the buffer is moved away. Both lists grow together and only on
  // success, so sizes[i] stays the byte count of (*list)[i].
  sizes->push_back(static_cast<int>(buffer.size()));
  list->push_back(std::move(buffer));
  return true;
}

bool SendDevicePurchaseMeterSettingCommand::ParseRequest(const Poco::XML::Node* requestData,
                                                         Request* request) {
  bool wellFormed = true;
  // A request without data is well formed: it has no selector and no writes.
  if (requestData == nullptr) return wellFormed;
  for (const Poco::XML::Node* child = requestData->firstChild(); child != nullptr;
       child = child->nextSibling()) {
    if (child->nodeType() != Poco::XML::Node::ELEMENT_NODE) continue;
    const auto* element = static_cast<const Poco::XML::Element*>(child);
    const std::string x = element->getAttribute("x");
    const std::string reg = element->getAttribute("address");
    const std::string value = element->innerText();
    VELK_LOG_D(kTag, "Rq Cmd p:" + x + ", addr:" + reg + " dat:" + value);
    // An element with x="7" supplies the selector, and the last one wins if there are several. It
    // can still count as a register write below if it has an address too.
    if (x == kSelectorX) {
      request->selector = value;
      request->has_selector = true;
    }
    if (x.empty() || reg.empty() || value.empty()) continue;
    // A register is four hexadecimal digits and its value eight (two registers): anything
    // else would make a frame whose byte count does not match its data.
    if (reg.size() != 4 || value.size() != 8) {
      LoggerLog::E(kTag,
                   std::string(kExecute) + " Rq Cmd addr:" + reg + " dat:" + value + " length err");
      // The loop goes on so that further bad entries are logged too. The faulty entry still
      // reaches the list, so a caller must discard the whole request when the result is false.
      wellFormed = false;
    }
    request->writes.push_back({reg, value});
  }
  return wellFormed;
}

bool SendDevicePurchaseMeterSettingCommand::BuildSendList(
    int modbusAddress, bool full, const std::vector<RegisterWrite>& writes,
    const Poco::DateTime& clock, SendList* list, std::vector<int>* sizes,
    std::map<std::string, std::string>* recorded) {
  const std::string slave = Hex2(modbusAddress);
  // Modbus function 06 writes one register: the start frame puts 0700 into register 0000, and the
  // end frame puts 0400 into the same register. The settings have to go between the two.
  if (!AddFrame(Format("%s0600000700", slave), " Start Dat conv fail.", list, sizes)) return false;
  if (full) {
    for (const RegisterValue& row : kDefaultRegisters) {
      if (!AddFrame(Format("%s10%s000204%s", slave, row.reg, row.value), " Set Dat conv fail.",
                    list, sizes)) {
        return false;
      }
    }
    // The clock frame writes four registers, eight bytes, from FF00. For 2024-03-15 13:45 the date
    // is "0018030f" and the time "00000d2d", each value being one plain binary byte.
    const std::string date =
        "00" + Hex2(clock.year() % 100) + Hex2(clock.month()) + Hex2(clock.day());
    const std::string time = "0000" + Hex2(clock.hour()) + Hex2(clock.minute());
    if (!AddFrame(Format("%s10FF00000408%s%s", slave, date, time), " Start Dat conv fail.", list,
                  sizes)) {
      return false;
    }
  }
  // The requested writes follow the defaults, so a request for F021 reaches the meter after the
  // default 000005DC and has the last word.
  for (const RegisterWrite& write : writes) {
    if (!AddFrame(Format("%s10%s000204%s", slave, write.reg, write.value), " Start Dat conv fail.",
                  list, sizes)) {
      return false;
    }
    const std::string key = SetMeterSettingValue(write.reg);
    // The value is kept as its eight hexadecimal digits. If a register occurs twice, both frames
    // are sent and the later value is recorded.
    if (!key.empty()) (*recorded)[key] = write.value;
  }
  return AddFrame(Format("%s0600000400", slave), " End Dat conv fail.", list, sizes);
}

std::shared_ptr<SendReplyCommand> SendDevicePurchaseMeterSettingCommand::Execute() {
  // Any name other than the single command's selects the full form with defaults and clock.
  const bool full = command_name_ != kCommandNameSendDevicePurchaseMeterSettingSingleCommand;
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

  Request request;
  const bool wellFormed = ParseRequest(request_data_, &request);
  const std::string& selector = request.selector;
  const bool hasSelector = request.has_selector;

  // The first device of the channel list, in channel and address order, that `matches`; its
  // channel number in `channelNumber`.
  auto findDevice = [&channelList](auto matches, int* channelNumber) {
    // Null channels, channels that yield no info and null devices are skipped. Without a match,
    // channelNumber keeps its previous value.
    for (const auto& channel : channelList->GetChannels()) {
      const auto info = channel ? LoggingInfoChannel::CreateFromXmlChannel(*channel) : nullptr;
      if (!info) continue;
      for (const auto& device : info->GetDeviceInfoList()) {
        if (!device || !matches(*device)) continue;
        *channelNumber = info->GetChannelNumber();
        return device;
      }
    }
    return std::shared_ptr<LoggingInfoDevice>();
  };

  int meterId = 0;
  int channelNumber = 0;
  if (full) {
    // In the full form the selector is a device name. Without one, or without a device of that
    // name, meterId stays 0 and the command fails below.
    if (hasSelector) {
      const auto named = findDevice(
          [&selector](const LoggingInfoDevice& d) { return d.GetDeviceName() == selector; },
          &channelNumber);
      if (named) meterId = named->GetDeviceId();
    }
  } else {
    size_t entry = 0;
    int32_t error = 0;
    const int32_t k = StringUtil::ToInt(selector, &error);
    // In the single form the selector is a position counted from 1 among the used slots. With
    // three meters, "2" picks meters[1], while "0", "4", a non-number or no selector falls back to
    // meters[0].
    if (hasSelector && error == 0 && k >= 1 && static_cast<size_t>(k) <= meters.size()) {
      entry = static_cast<size_t>(k - 1);
    }
    error = 0;
    meterId = StringUtil::ToInt(meters[entry], &error);
    // Zero stands for "no meter": the search below is skipped and the command fails.
    if (error != 0) meterId = 0;
  }
  VELK_LOG_D(kTag, std::string(kExecute) + " met_id:" + std::to_string(meterId));

  std::shared_ptr<LoggingInfoDevice> meter;
  if (meterId != 0) {
    // Both forms end in this search by id, which also sets the channel number needed for sending.
    meter = findDevice([meterId](const LoggingInfoDevice& d) { return d.GetDeviceId() == meterId; },
                       &channelNumber);
  }
  if (!meter) {
    LoggerLog::E(kTag, std::string(kExecute) + " Snd Dev Setting cmd Dev Ch Not Exist");
    return CreateFailReply();
  }
  // Bad register lengths are judged only after the meter search, so an unknown meter is logged for
  // such requests too. Nothing has been sent yet.
  if (!wellFormed) return CreateFailReply();

  SendList list;
  std::vector<int> sizes;
  std::map<std::string, std::string> recorded;
  // The meter keeps UTC.
  const bool built = BuildSendList(meter->GetModbusAddress(), full, request.writes,
                                   TimeStamp::Now()->GetDateTime(), &list, &sizes, &recorded);
  if (!built) {
    ReleaseSendData(&list, &sizes);
    return CreateFailReply();
  }

  LoggingManager* manager = LoggingManager::GetInstance();
  // The single form alone calls SetInterrupted, and it does so before the frames are handed over.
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
  // Reached only with an accepted list. In the single form the map may be empty, if none of the
  // written registers has a key.
  settings->UpdatePulseElectricityMeterList(meter->GetDeviceName(), recorded);
  VELK_LOG_D(kTag, "Create success reply");
  return CreateSuccessReply();
}

}  // namespace velk
