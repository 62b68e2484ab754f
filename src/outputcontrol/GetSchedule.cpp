/*
 * Turns a request path into one schedule read-out and answers with a short result code. The
 * constructor only takes the path apart; Execute validates the pieces, finds the device and its
 * operation sequence, copies the queries and then talks to the device through SendCommand. The
 * channel and address that Execute parses are kept in the object, because SendCommand uses them
 * for each exchange. The fixed command also shifts the schedule query to the requested day, while
 * the update command reads from the device's own start time. The CSV file is written last, after
 * both time readings agree.
 */
#include "outputcontrol/GetSchedule.h"

#include <Poco/Format.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "core/ByteDataHolder.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/ModbusTcpUtil.h"
#include "core/StringUtil.h"
#include "core/TimeStamp.h"
#include "devicedef/ChannelDoor.h"
#include "devicedef/SequenceDevice.h"

namespace velk {

namespace {

const char* const kTag = GetSchedule::kLogTag;
const char kFixed[] = "GetFixedSchedule";
const char kUpdate[] = "GetUpdateSchedule";
// Register data of a Modbus TCP read reply starts after the MBAP header, function and count.
constexpr int kReplyDataOffset = 9;
// A reply record: 16-bit frame length, receive status, frame.
constexpr int kRecordHeader = 3;

std::string Hex(const uint8_t* data, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[data[i] >> 4]);
    text.push_back(kDigits[data[i] & 0x0f]);
  }
  return text;
}

// The request bytes of a query as they go to the device: the count and the frame it counts.
int QueryLength(const ByteDataHolder& query) {
  // Without a complete two-byte count there is nothing to decode, so the bytes are taken as they
  // are.
  if (query.size_ < 2) return static_cast<int>(query.size_);
  // The count is little-endian and excludes its own two bytes: 0c 00 gives 12 + 2 = 14 bytes. The
  // holder's size caps the result, so a count that is too large can't lead to reading past the
  // buffer.
  const uint32_t counted = static_cast<uint32_t>(query.data_[0] | (query.data_[1] << 8)) + 2;
  return static_cast<int>(std::min(counted, query.size_));
}

// The frame of a query (after its 16-bit count).
const uint8_t* QueryFrame(const ByteDataHolder& query, int* length) {
  const int total = QueryLength(query);
  *length = std::max(0, total - 2);
  return query.size_ >= 2 ? query.data_ + 2 : query.data_;
}

}  // namespace

std::vector<std::string> GetSchedule::SplitPath(const std::string& rest) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= rest.size()) {
    const std::size_t slash = rest.find('/', start);
    if (slash == std::string::npos) {
      // A trailing "/" (or an empty rest) leaves no piece behind it.
      if (start < rest.size()) pieces.push_back(rest.substr(start));
      break;
    }
    pieces.push_back(rest.substr(start, slash - start));
    start = slash + 1;
  }
  return pieces;
}

GetSchedule::GetSchedule(const std::string& path) {
  const std::string fixed = std::string(kFixed) + "/";
  const std::string update = std::string(kUpdate) + "/";
  // The command may stand anywhere in the path, and the fixed one is looked for first. If neither
  // is found, all three strings stay empty.
  std::size_t at = path.find(fixed);
  if (at != std::string::npos) {
    command_ = kFixed;
    const auto pieces = SplitPath(path.substr(at + fixed.size()));
    const std::size_t n = pieces.size();
    // The pieces are counted from the end: "2024/01/15/0312" gives the date "2024/01/15" and the
    // id "0312", and extra pieces in front are ignored. With fewer than four pieces both the date
    // and the id stay empty.
    if (n > 3) {
      date_ = Poco::format("%s/%s/%s", pieces[n - 4], pieces[n - 3], pieces[n - 2]);
      physical_id_ = pieces[n - 1];
    }
  } else if ((at = path.find(update)) != std::string::npos) {
    command_ = kUpdate;
    const auto pieces = SplitPath(path.substr(at + update.size()));
    if (!pieces.empty()) physical_id_ = pieces.back();
  }
  VELK_LOG_V(kTag, Poco::format("command:%s, pid:%s, y/m/d:%s", command_, physical_id_, date_));
}

GetSchedule::~GetSchedule() = default;

// A difference of 5400 s gives 3 slots and -1799 s gives 0, but -1800 s gives -1, which Execute
// rejects.
int64_t GetSchedule::SlotOffset(int64_t dayStart, int64_t startTime) {
  // Integer division rounds toward zero: a start time inside the first slot after dayStart
  // gives 0, every start before dayStart the slots that lie between.
  return (dayStart - startTime) / kSlotSeconds;
}

std::string GetSchedule::BuildCsv(int64_t start, const std::vector<int>& values) {
  std::string text;
  int64_t time = start;
  for (int value : values) {
    text += std::to_string(time) + "," + std::to_string(value) + "\n";
    time += kSlotSeconds;
  }
  return text;
}

// Needs channel_ and address_ to be set. Both outputs are left untouched when it returns false.
bool GetSchedule::SendCommand(const ByteDataHolder& query, std::string* replyText,
                              std::vector<uint8_t>* frame) {
  const int length = QueryLength(query);
  const std::string queryHex = Hex(query.data_, static_cast<std::size_t>(length));
  VELK_LOG_V(kTag, "SendCommand:" + queryHex);
  const std::shared_ptr<ByteDataHolder> reply =
      ChannelDoor::Get().ExchangeFrame(channel_, address_, query.data_, length);
  // The minimum of three bytes also keeps the unsigned subtraction of the header size below from
  // wrapping around.
  if (!reply || reply->data_ == nullptr || reply->size_ < static_cast<uint32_t>(kRecordHeader)) {
    LoggerLog::E(kTag, Poco::format("no rcv data send:%s", queryHex));
    return false;
  }
  // The frame as long as the record says, never beyond the bytes that came.
  const uint32_t counted = static_cast<uint32_t>(reply->data_[0] | (reply->data_[1] << 8));
  // A record that counts 20 bytes but arrives with 15 in total yields a frame of 12. The
  // hexadecimal text covers the header too, so comparing two replies also compares their length
  // and status.
  const uint32_t frameLength = std::min(counted, reply->size_ - kRecordHeader);
  *replyText = Hex(reply->data_, frameLength + kRecordHeader);
  frame->assign(reply->data_ + kRecordHeader, reply->data_ + kRecordHeader + frameLength);
  VELK_LOG_V(kTag, "snd:" + queryHex + " rec:" + *replyText);
  return true;
}

std::string GetSchedule::Execute() {
  const bool fixed = command_ == kFixed;
  const std::string timeName = fixed ? "GetFixedScheduleTime" : "GetUpdateScheduleTime";
  const std::string scheduleName = fixed ? "GetFixedSchedule" : "GetUpdateSchedule";

  int64_t dayStart = 0;
  if (fixed) {
    if (date_.empty()) {
      LoggerLog::E(kTag, Poco::format("param err year/month/day:%s", date_));
    }
    const auto day = TimeStamp::CreateFromSlashDateString(date_);
    // Japan is nine hours ahead of UTC, so its midnight comes 32400 s before UTC midnight of the
    // same date.
    dayStart = static_cast<int64_t>(day->EpochSeconds()) - kJapanOffsetSeconds;
    VELK_LOG_V(kTag, Poco::format("unix_time convert:%s->%s", date_, std::to_string(dayStart)));
  }

  // Two digits of channel and two of address: "0312" means channel 3, address 12. Both are read as
  // decimal, so a leading zero does not make them octal.
  if (physical_id_.size() != 4) {
    LoggerLog::E(kTag, Poco::format("physical id len err:%s", physical_id_));
    return kError;
  }
  const std::string channelText = physical_id_.substr(0, 2);
  const std::string addressText = physical_id_.substr(2, 2);
  int32_t error = 0;
  channel_ = StringUtil::ToIntBase(channelText, &error, 10);
  if (error != 0) {
    LoggerLog::E(kTag, Poco::format("channel conv:%s", channelText));
    return kError;
  }
  VELK_LOG_V(kTag, Poco::format("ch:%d", channel_));
  address_ = StringUtil::ToIntBase(addressText, &error, 10);
  if (error != 0) {
    LoggerLog::E(kTag, Poco::format("address conv:%s", addressText));
    return kError;
  }
  VELK_LOG_V(kTag, Poco::format("add:%d", address_));

  // The device: on the first controller of the channel, which must be a Modbus TCP one.
  std::shared_ptr<SequenceDevice> device;
  const ChannelDoor::Lookup found =
      ChannelDoor::Get().FindSequenceDevice(channel_, address_, command_, &device);
  if (found == ChannelDoor::Lookup::kNoModbusTcpChannel) {
    LoggerLog::E(kTag, Poco::format("no ModbusTCP controller:%d", channel_));
    return kError;
  }
  if (found != ChannelDoor::Lookup::kFound || !device) {
    LoggerLog::E(kTag, Poco::format("no dev controller:%d", address_));
    return kError;
  }
  const auto sequence = device->GetOperationSequence(command_);
  if (!sequence) {
    LoggerLog::E(kTag, Poco::format("no operation id seq:%s", command_));
    return kError;
  }

  std::string summary;
  std::vector<std::string> names;
  for (int32_t id : *sequence) {
    const std::string name = device->GetOperationName(id);
    summary += Poco::format("%d:%s,", static_cast<int>(id), name);
    if (name == "GetFixedSchedule" && !device->IsOperationQueryEnabled(id)) {
      LoggerLog::E(kTag, Poco::format("no address skip id:%d", static_cast<int>(id)));
      return kError;
    }
    names.push_back(name);
  }
  VELK_LOG_V(kTag, Poco::format("operation:%s", summary));
  // The order must be exactly time, schedule, time. This check also guarantees that both names are
  // found in the query map below, where a missing one would yield a null pointer to dereference.
  if (names != std::vector<std::string>{timeName, scheduleName, timeName}) {
    LoggerLog::E(kTag, Poco::format("ope error:%s, ", summary));
    return kError;
  }

  int max = 0;
  if (fixed) {
    max = device->GetVariableIntValue("FixedSchedule");
    if (max <= 0) {
      LoggerLog::E(kTag, Poco::format("no read number. name:%s", std::string("FixedSchedule")));
      return kError;
    }
  }

  // One query per name: the time operation occurs twice in the sequence, but its bytes are built
  // once and sent unchanged both times, which keeps the two replies comparable.
  std::map<std::string, std::shared_ptr<ByteDataHolder>> queries;
  for (int32_t id : *sequence) {
    const std::string name = device->GetOperationName(id);
    if (queries.count(name) != 0) continue;
    auto bytes = device->GetOperationQueryData(id);
    if (!bytes || bytes->data_ == nullptr || bytes->size_ == 0) {
      LoggerLog::E(kTag, Poco::format("create cmd fail. id:%d", static_cast<int>(id)));
      return kError;
    }
    // An own copy: the read-out moves the start address, and the definition keeps the frame it
    // built last for judging echoes.
    auto copy = std::make_shared<ByteDataHolder>(bytes->size_);
    std::memcpy(copy->data_, bytes->data_, bytes->size_);
    queries[name] = copy;
  }
  const ByteDataHolder& timeQuery = *queries[timeName];
  // Not const, because the fixed command changes the start address in this copy before sending it.
  ByteDataHolder& scheduleQuery = *queries[scheduleName];

  std::string firstReading;
  std::vector<uint8_t> frame;
  if (!SendCommand(timeQuery, &firstReading, &frame)) return kNoReply;
  int timeFrameLength = 0;
  const uint8_t* timeFrame = QueryFrame(timeQuery, &timeFrameLength);
  // A Modbus read reply does not repeat the register address, so count and address are taken from
  // the request.
  const int number = ModbusTcpUtil::GetNumber(timeFrame, timeFrameLength);
  const int address = ModbusTcpUtil::GetAddress(timeFrame, timeFrameLength);
  // Only the register data that came is decoded.
  const int available = std::max(0, static_cast<int>(frame.size()) - kReplyDataOffset);
  // Each register holds two bytes. For two registers 4 bytes are expected, but a reply frame of 11
  // bytes leaves only 11 - 9 = 2 to decode.
  const int dataLength = std::min(number * 2, available);
  const int64_t startTime =
      dataLength > 0 ? device->DecodeUnixTime(frame.data() + kReplyDataOffset, dataLength, address)
                     : 0;
  VELK_LOG_V(kTag, Poco::format("conv unix_time:%s", std::to_string(startTime)));
  // Zero also stands for a reply that carried no register data.
  if (startTime <= 0) {
    LoggerLog::E(kTag, Poco::format("time error:%s", firstReading));
    return kError;
  }
  int64_t start = startTime;

  if (fixed) {
    int scheduleFrameLength = 0;
    const uint8_t* scheduleFrame = QueryFrame(scheduleQuery, &scheduleFrameLength);
    const int count = ModbusTcpUtil::GetNumber(scheduleFrame, scheduleFrameLength);
    // If the device's schedule starts 86400 s before dayStart, the offset is 48 slots and the
    // first CSV line falls exactly on dayStart. If it starts 600 s after dayStart, the offset is 0
    // and the first line keeps the device's time.
    const int64_t offset = SlotOffset(dayStart, startTime);
    // The lines are the device's slots: the first is the one the offset points at.
    start = startTime + offset * kSlotSeconds;
    VELK_LOG_V(kTag, Poco::format("(%s + %d) > %d", std::to_string(offset), count, max));
    if (offset < 0) {
      LoggerLog::E(kTag, Poco::format("offset error:%s", std::to_string(offset)));
      return kError;
    }
    // The whole read must fit into the device's slots: with offset 48 and count 48, a max of 96 is
    // still accepted and 95 is not.
    if (offset + count > max) {
      LoggerLog::E(kTag,
                   Poco::format("over Number (%s+%d) > %d", std::to_string(offset), count, max));
      return kError;
    }
    // The slot offset is added to the register address, one register per slot. The pointer skips
    // the 16-bit count, so that the frame itself is edited, and the length check makes sure the
    // frame reaches beyond its address field.
    if (scheduleFrameLength <= 10 ||
        !ModbusTcpUtil::AddAddressOffset(scheduleQuery.data_ + 2, scheduleFrameLength,
                                         static_cast<int>(offset))) {
      VELK_LOG_V(kTag, Poco::format("address offset set error:%s", std::to_string(offset)));
      return kError;
    }
  }

  std::string scheduleReading;
  // Reuses the frame buffer, whose time data has already been decoded; SendCommand replaces its
  // contents.
  if (!SendCommand(scheduleQuery, &scheduleReading, &frame)) return kNoReply;
  const std::vector<int> values =
      ModbusTcpUtil::GetRegisterValues(frame.data(), static_cast<int>(frame.size()));
  std::string analyzed = "analyze data:";
  for (int value : values) analyzed += std::to_string(value) + ",";
  VELK_LOG_V(kTag, analyzed);

  std::string secondReading;
  std::vector<uint8_t> secondFrame;
  if (!SendCommand(timeQuery, &secondReading, &secondFrame)) return kNoReply;
  // If the device moved its schedule on between the readings, the values might belong to another
  // start time. Nothing is written then, and an existing CSV file stays as it was.
  if (firstReading != secondReading) {
    LoggerLog::E(kTag, Poco::format("ScheduleTime mismatch :%s,%s", firstReading, secondReading));
    return kTimeChanged;
  }

  FileUtil* files = FileUtil::GetInstance();
  const std::string path =
      fixed ? files->GetFixedScheduleCsvPath() : files->GetUpdateScheduleCsvPath();
  if (!files->WriteFile(path, BuildCsv(start, values))) return kWriteFailed;
  VELK_LOG_V(kTag, std::string("cmd success:") + kSuccess);
  return kSuccess;
}

}  // namespace velk
