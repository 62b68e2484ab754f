/*
 * Turns notification files dropped into a folder into error reports and deletes each file once its
 * error is known to be sent. On every timer cycle new files are parsed into pending_, keyed by
 * file name, and compared with the rows already in the status log; unknown ones go to
 * ErrorManager, and files whose stored row is marked sent are removed. A file therefore usually
 * lives for several cycles: loaded and reported in one, recognised as stored in a later one,
 * deleted once sent. The first cycle after a start purges old files and reloads the others from
 * disk.
 */
#include "server/ErrorInfoNotificationManager.h"

#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/SystemErrorManager.h"
#include "core/ThreadName.h"
#include "core/TimeStamp.h"
#include "core/XmlNode.h"
#include "server/ErrorManager.h"
#include "storage/StatusLogDataBase.h"

namespace velk {

namespace {

const char kTag[] = "ErrInfNotifyMng";
const std::string kNamePrefix = "ErrorNotification_modbusPlc_";
constexpr std::size_t kNameDigits = 14;
const std::string kNameSuffix = ".xml";
const char kModule[] = "modbusPlc";
const char kCommand[] = "ErrorNotification";
const char kLevelError[] = "10";
const char kLevelRecovery[] = "R10";
// Counted in whole days back from the start of the current day; see TermElapsedXmlDelete.
constexpr int kRetentionDays = 14;

// True when the name contains the prefix, 14 digits and ".xml" anywhere in it.
bool MatchesNamePattern(const std::string& name) {
  for (std::size_t pos = name.find(kNamePrefix); pos != std::string::npos;
       pos = name.find(kNamePrefix, pos + 1)) {
    const std::size_t digits = pos + kNamePrefix.size();
    // If the digits and suffix do not fit behind this prefix, they cannot fit behind a later one
    // either, so the search can end. With 28 characters of prefix, 14 digits and 4 of suffix, the
    // shortest matching name has 46.
    if (digits + kNameDigits + kNameSuffix.size() > name.size()) return false;
    bool allDigits = true;
    for (std::size_t i = 0; i < kNameDigits; ++i) {
      // The cast is required: isdigit has undefined behaviour for negative values, which a plain
      // char can hold for bytes outside ASCII.
      if (!std::isdigit(static_cast<unsigned char>(name[digits + i]))) allDigits = false;
    }
    if (allDigits && name.compare(digits + kNameDigits, kNameSuffix.size(), kNameSuffix) == 0) {
      return true;
    }
  }
  return false;
}

// A value of the file as it may appear in a log line: one line, bounded.
std::string Shown(const std::string& value) { return ErrorManager::CleanText(value); }

// Replaces the first "%s" by plain text insertion. The value is never interpreted as a format, so
// percent signs in a file name or message come out unchanged, and a format without "%s" is
// returned as it is.
std::string Format(const char* format, const std::string& value) {
  std::string text(format);
  const std::size_t pos = text.find("%s");
  if (pos != std::string::npos) text.replace(pos, 2, value);
  return text;
}

// Searches direct children only and returns the first of that name, or null. The pointer belongs
// to the node's tree and is valid only as long as that tree lives.
const XmlNode* FirstChild(const XmlNode& node, const std::string& name) {
  for (const auto& child : node.children) {
    if (child->name == name) return child.get();
  }
  return nullptr;
}

}  // namespace

// folder_ holds the path with the root applied. Log lines pass it through RootPath::Strip, so they
// show the path without that root.
ErrorInfoNotificationManager::ErrorInfoNotificationManager(const std::string& folder)
    : folder_(RootPath::Apply(folder)) {}

ErrorInfoNotificationManager::~ErrorInfoNotificationManager() { Stop(); }

void ErrorInfoNotificationManager::Start() {
  VELK_LOG_V(kTag, "Start");
  // The mode is set only on a directory created here; an existing one keeps the mode it has. chmod
  // is not subject to the process umask, which could otherwise clear the group write bit.
  if (!FileUtil::Exists(folder_)) {
    VELK_LOG_V(kTag, "create dir:" + RootPath::Strip(folder_));
    // The PLC bridge writes here: a directory made by us must let it in (group write), whatever
    // mode a shared parent would otherwise give a new directory.
    if (FileUtil::CreateDirectories(folder_, true)) ::chmod(folder_.c_str(), 0775);
  }
  Poco::Mutex::ScopedLock lock(mutex_);
  if (timer_) return;
  // Set before the timer exists, so the first callback is certain to see it. A Start while the
  // timer is running returns above and does not trigger another purge.
  first_cycle_ = true;
  timer_ = std::make_unique<Poco::Timer>(kCycleMs, kCycleMs);
  VELK_LOG_V(kTag, "start cycle:" + std::to_string(kCycleMs) + "ms");
  StartNamedTimer(*timer_,
                  Poco::TimerCallback<ErrorInfoNotificationManager>(
                      *this, &ErrorInfoNotificationManager::CycleCallback),
                  "err-notify");
}

void ErrorInfoNotificationManager::Stop() {
  VELK_LOG_V(kTag, "Stop");
  // Taking the timer out under the lock makes IsRunning report false at once and leaves a second
  // Stop nothing to do, while stop() waits for a running callback without holding the mutex.
  std::unique_ptr<Poco::Timer> timer;
  {
    Poco::Mutex::ScopedLock lock(mutex_);
    timer = std::move(timer_);
  }
  if (!timer) return;
  VELK_LOG_V(kTag, "stop cycle:" + std::to_string(kCycleMs) + "ms");
  timer->stop();
  VELK_LOG_V(kTag, "stop cycle end");
}

bool ErrorInfoNotificationManager::IsRunning() {
  Poco::Mutex::ScopedLock lock(mutex_);
  return timer_ != nullptr;
}

void ErrorInfoNotificationManager::CycleCallback(Poco::Timer& /*timer*/) {
  try {
    ExecCycle();
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, "CycleCallback fail." + e.displayText());
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("CycleCallback fail.") + e.what());
  }
}

std::vector<std::string> ErrorInfoNotificationManager::GetPendingNames() const {
  std::vector<std::string> names;
  for (const auto& entry : pending_) names.push_back(entry.first);
  return names;
}

void ErrorInfoNotificationManager::ExecCycle() {
  VELK_LOG_V(kTag, "cycle exec");
  // Must come before the listing: expired files are deleted before they could be loaded, and
  // clearing pending_ later would lose the rows just added.
  if (first_cycle_) FirstExec();

  for (const std::string& name : GetFileList()) {
    // A file is parsed once and then served from memory, so a change to its content under the same
    // name goes unnoticed until a restart clears pending_.
    if (pending_.count(name) != 0) continue;
    auto row = std::make_shared<StatusLogData>();
    if (LoadFile(name, *row)) {
      VELK_LOG_V(kTag, "unsent add:" + name + ", " + row->toString());
      pending_.emplace(name, row);
    } else {
      // A file that cannot be loaded is deleted at once rather than tried again, so whoever writes
      // here must make a file appear under its matching name only when it is complete.
      LoggerLog::E(kTag, Format("file load error:%s", name));
      DeleteXmlFile(name);
    }
  }
  if (pending_.empty()) return;

  // The rows already stored for the times of the loaded files; read before new rows are
  // written, so a file is matched from the cycle after the one that reported it.
  std::shared_ptr<TimeStamp> from;
  std::shared_ptr<TimeStamp> to;
  // Finds the earliest and latest time among the pending rows, so that one query covers them all.
  // pending_ is not empty here, so both ends are set; with a single file they are equal.
  // Dereferencing the times relies on LoadFile accepting only rows whose time has parsed.
  for (const auto& entry : pending_) {
    auto time = TimeStamp::CreateFromDateTimeString(entry.second->time_);
    if (!from || *time < *from) from = time;
    if (!to || *time > *to) to = time;
  }
  bool readOk = true;
  const StatusLogDataBase::RowList stored =
      StatusLogDataBase::GetInstance()->GetDatFromDateAndLogLevel(
          *from, *to, {kLevelError, kLevelRecovery}, &readOk);
  if (!readOk) {
    // A short list would make stored errors look new and write them a second time.
    LoggerLog::E(kTag, "stored rows read fail. nothing reported in this cycle.");
    // The files stay pending, so the next cycle repeats the query with nothing lost.
    return;
  }

  for (const auto& entry : pending_) {
    const StatusLogData& row = *entry.second;
    // The query only narrows by time range and level, so identity is decided here on seven fields.
    // Two errors of the same second that differ only in their detail text count as different and
    // are both reported.
    const bool known = std::any_of(stored.begin(), stored.end(), [&row](const auto& s) {
      return s->time_ == row.time_ && s->error_level_ == row.error_level_ &&
             s->physical_id_ == row.physical_id_ && s->error_code_ == row.error_code_ &&
             s->error_detail_ == row.error_detail_ && s->device_name_ == row.device_name_ &&
             s->device_number_ == row.device_number_;
    });
    if (known) continue;
    // A reported row is not remembered as such: the entry stays in pending_, and only finding it
    // in the status log prevents another report in the next cycle.
    ErrorManager::GetInstance()->Report(
        {ErrorManager::EventKind::kDetectNotification,
         *TimeStamp::CreateFromDateTimeString(row.time_), row.error_level_, row.physical_id_,
         row.error_code_, row.error_detail_, "", row.device_name_, row.device_number_});
  }
  // Works on the list read before the reports above, so a row written in this cycle can release
  // its file in the next one at the earliest.
  EraseSentFiles(stored);
}

void ErrorInfoNotificationManager::FirstExec() {
  VELK_LOG_V(kTag, "FirstExec");
  // Lowered before the work, so an exception during the purge does not make every later cycle
  // start with it again.
  first_cycle_ = false;
  TermElapsedXmlDelete();
  // Files still on disk are loaded afresh in this same cycle, so clearing the list drops no
  // notification that has a file.
  pending_.clear();
  VELK_LOG_V(kTag, "unsent list clear. size:" + std::to_string(pending_.size()));
}

std::vector<std::string> ErrorInfoNotificationManager::GetFileList() {
  std::vector<std::string> names = FileUtil::ListDirectory(folder_);
  // The digit count is fixed, so for names that start with the prefix the text order equals the
  // numeric order of their digits.
  std::sort(names.begin(), names.end());
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    if (!MatchesNamePattern(name)) continue;
    VELK_LOG_V(kTag, "get file list:" + name);
    kept.push_back(name);
  }
  return kept;
}

void ErrorInfoNotificationManager::TermElapsedXmlDelete() {
  VELK_LOG_V(kTag, "TermElapsedXmlDelete");
  // The limit is a day boundary: on the 20th at 15:00 it is the 6th at 00:00:00. A file modified
  // at exactly that second is kept; one from the 5th at 23:59:59 is deleted.
  const auto limit = TimeStamp::Now()->DayStartPlusDays(-kRetentionDays);
  for (const std::string& name : GetFileList()) {
    struct stat info {};
    if (::lstat((folder_ + "/" + name).c_str(), &info) != 0) continue;
    // Age is taken from the modification time, not from the digits in the name. An entry that
    // lstat cannot find has gone since the listing and is passed over.
    if (static_cast<int64_t>(info.st_mtime) < static_cast<int64_t>(limit->EpochSeconds())) {
      DeleteXmlFile(name);
    }
  }
}

void ErrorInfoNotificationManager::DeleteXmlFile(const std::string& name) {
  const std::string path = folder_ + "/" + name;
  VELK_LOG_D(kTag, "Del xml [" + RootPath::Strip(path) + "]");
  FileUtil::DeleteFile(path, false);
}

void ErrorInfoNotificationManager::EraseSentFiles(
    const std::vector<std::shared_ptr<StatusLogData>>& rows) {
  if (pending_.empty() || rows.empty()) return;
  for (const auto& row : rows) {
    // A stored but unsent row keeps its file, so the notification is still on disk after a
    // restart.
    if (row && row->sent_) EraseIfSent(*row);
  }
}

void ErrorInfoNotificationManager::EraseIfSent(const StatusLogData& row) {
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    const StatusLogData& entry = *it->second;
    if (entry.error_level_ != row.error_level_ || entry.time_ != row.time_ ||
        entry.physical_id_ != row.physical_id_) {
      continue;
    }
    // Copied because the key is destroyed by the erase below, while the name is still needed for
    // the log line after it.
    const std::string name = it->first;
    VELK_LOG_V(kTag, "data match lev:" + row.error_level_ + " time:" + row.time_ +
                         " pid:" + row.physical_id_ + " del:" + name);
    DeleteXmlFile(name);
    pending_.erase(it);
    VELK_LOG_V(kTag, "unsent data erase:" + name);
    // The erase has invalidated the iterator, so the loop must not advance. One stored row
    // releases at most one file per call.
    return;
  }
}

bool ErrorInfoNotificationManager::LoadFile(const std::string& name, StatusLogData& row) {
  const std::string path = folder_ + "/" + name;
  const std::string shown = RootPath::Strip(path);
  VELK_LOG_V(kTag, "load file:" + shown);
  struct stat info {};
  // Type and size are taken from lstat before the file is opened, since opening a FIFO for reading
  // could block the timer thread until a writer appears.
  if (::lstat(path.c_str(), &info) != 0) {
    VELK_LOG_V(kTag, "not exists file:" + shown);
    return false;
  }
  if (!FileUtil::CanRead(path)) {
    LoggerLog::E(kTag, "not read failed:" + shown);
    return false;
  }
  // Only a plain file of notification size is read: a link, a FIFO or a huge file is refused
  // before anything is opened.
  if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) > kMaxFileBytes) {
    LoggerLog::E(kTag, "invalid file:" + shown + " size:" + std::to_string(info.st_size));
    return false;
  }
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      LoggerLog::E(kTag, "not read failed:" + shown);
      return false;
    }
    // One byte more than the limit is requested: a file that grew after lstat then shows up as too
    // long instead of being silently cut. A shorter file ends the read with the stream in a failed
    // state, which is expected, and gcount() gives the bytes that did arrive.
    text.resize(kMaxFileBytes + 1);
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
  }
  if (text.size() > kMaxFileBytes) {
    LoggerLog::E(kTag, "invalid file:" + shown + " size:" + std::to_string(text.size()));
    return false;
  }
  const bool result = ParseNotification(text, shown, row);
  VELK_LOG_V(kTag, "load file result:" + std::to_string(result ? 1 : 0) + " :" + shown);
  return result;
}

// Accepts a commandRequest root whose module attribute is modbusPlc, with a command child reading
// ErrorNotification and a requestData child whose entries carry their meaning in attribute x, from
// 1 to 7. On false the row may be partly filled and must be discarded, as ExecCycle does.
bool ErrorInfoNotificationManager::ParseNotification(const std::string& text,
                                                     const std::string& shown, StatusLogData& row) {
  try {
    // A document type declaration has no place in a notification, and refusing it keeps entity
    // tricks out of the parser altogether.
    if (text.find("<!DOCTYPE") != std::string::npos) {
      LoggerLog::E(kTag, "invalid doctype:" + shown);
      return false;
    }
    if (text.size() > kMaxFileBytes) {
      LoggerLog::E(kTag, "invalid file:" + shown + " size:" + std::to_string(text.size()));
      return false;
    }
    Poco::XML::DOMParser parser;
    parser.setEncoding("UTF-8");
    Poco::AutoPtr<Poco::XML::Document> document = XmlNode::ParseString(parser, text);
    if (document->documentElement() == nullptr) {
      LoggerLog::E(kTag, Format("invalid command_node:%s", shown));
      return false;
    }
    const XmlNode root(nullptr, document->documentElement());
    const bool isRequest = root.name == "commandRequest";
    // A wrong root name and a missing command child both leave this null, so they share one
    // refusal and one log text.
    const XmlNode* command = isRequest ? FirstChild(root, "command") : nullptr;
    if (command == nullptr) {
      LoggerLog::E(kTag, Format("invalid command_node:%s", shown));
      return false;
    }
    const auto moduleAttribute = root.attributes.find("module");
    if (moduleAttribute == root.attributes.end()) {
      LoggerLog::E(kTag, Format("invalid request_module_node:%s", shown));
      return false;
    }
    // These references point into root and stay valid because root lives to the end of the try
    // block.
    const std::string& module = moduleAttribute->second;
    const std::string& commandText = command->text;
    VELK_LOG_V(kTag, "module:" + Shown(module) + ", command:" + Shown(commandText));
    if (module != kModule) {
      LoggerLog::E(kTag, Format("not support module:%s", Shown(module)));
      return false;
    }
    if (commandText != kCommand) {
      LoggerLog::E(kTag, Format("not support command:%s", Shown(commandText)));
      return false;
    }
    const XmlNode* requestData = FirstChild(root, "requestData");
    if (requestData == nullptr) {
      LoggerLog::E(kTag, Format("invalid request_data_node:%s", shown));
      return false;
    }
    std::string timeText;
    // Entries may come in any order, and a repeated x overwrites the earlier value. An unknown x
    // is logged and ignored, so an extra entry does not cost the whole notification.
    for (const auto& child : requestData->children) {
      const std::string x = child->GetAttribute("x");
      const std::string& value = child->text;
      if (x == "1") {
        // Stored uncleaned because only the exact texts "10" and "R10" pass the check after the
        // loop. The free-text fields go through CleanText before they are stored or compared.
        row.error_level_ = value;
      } else if (x == "2") {
        timeText = value;
      } else if (x == "3") {
        row.physical_id_ = ErrorManager::CleanText(value);
      } else if (x == "4") {
        row.error_code_ = ErrorManager::CleanText(value);
      } else if (x == "5") {
        row.error_detail_ = ErrorManager::CleanText(value);
      } else if (x == "6") {
        row.device_name_ = ErrorManager::CleanText(value);
      } else if (x == "7") {
        row.device_number_ = ErrorManager::CleanText(value);
      } else {
        LoggerLog::E(kTag, Format("invalid p_attr:%s", Shown(x)));
      }
    }
    // The stored row carries the time in its own form, so a later match compares like texts.
    // A time that does not parse makes the file invalid instead of an error in 1970.
    row.time_.clear();
    if (!timeText.empty()) {
      const auto time = TimeStamp::CreateFromDateTimeString(timeText);
      if (time->IsValid()) {
        row.time_ = time->Format(TimeStamp::kDateTimePattern);
      } else {
        LoggerLog::E(kTag, Format("invalid time:%s", Shown(timeText)));
      }
    }
    // Checked after the loop, since the level need not be the first entry. A missing level is an
    // empty string and is refused here as well.
    if (row.error_level_ != kLevelError && row.error_level_ != kLevelRecovery) {
      LoggerLog::E(kTag, Format("not support level:%s", Shown(row.error_level_)));
      return false;
    }
    // Time, level and physical id are required; code, detail, device name and device number may be
    // empty. An unparsed time was left empty above and fails here.
    const bool result =
        !row.time_.empty() && !row.error_level_.empty() && !row.physical_id_.empty();
    VELK_LOG_V(kTag, "load result:" + std::to_string(result ? 1 : 0) + ", " + row.toString());
    return result;
  } catch (const Poco::Exception& e) {
    // Exceptions also raise a file operation error with SystemErrorManager, whereas the refusals
    // above are only logged. Both end in false, and ExecCycle then deletes the file.
    SystemErrorManager::GetInstance()->DetectFileOperationError();
    LoggerLog::E(kTag, shown + " read failed. [" + Shown(e.displayText()) + "]");
  } catch (const std::exception& e) {
    SystemErrorManager::GetInstance()->DetectFileOperationError();
    LoggerLog::E(kTag, shown + " read failed. [" + Shown(e.what()) + "]");
  }
  return false;
}

}  // namespace velk
