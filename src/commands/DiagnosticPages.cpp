// The diagnostic pages of the local HTTP server: the log files, the log level, the tuning
// settings, the log flush, the reset to the default plant settings and the output-schedule log
// files. Every text a page inserts is HTML-escaped.

#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "commands/HtmlText.h"
#include "commands/LoggerServer.h"
#include "commands/ReceiveRequestCommandExecutor.h"
#include "commands/SettingsCommands.h"
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/StringUtil.h"
#include "logs/LoggerAnalogLog.h"
#include "logs/OutputScheduleLog.h"
#include "outputcontrol/OutputControlSendFlushLogCommandRequest.h"
#include "server/ServerSendCommandRequestCreator.h"
#include "settings/LoggerSettingXmlManager.h"

namespace velk {

namespace {

const char kTag[] = "LSvr";
const char kSuccess[] = "SUCCESS";
const char kFailure[] = "FAILURE";
const char kLogPageStart[] = "<pre style=\"word-wrap: break-word; white-space: pre-wrap;\">";
// Lines of the periodic flush notice, which only clutter the page.
const char kFlushLine[] = "INFO] FLUSH";
const char kLogLevelKey[] = "LogLevel";
const char kChangeSettingPrefix[] = "/ChangeLoggerSetting/";
const char kPasswordKey[] = "SFTPPass";
const char kPasswordMask[] = "********";
const char kTableStart[] = "<table border=\"1\" cellspacing=\"0\" cellpadding=\"5\">";

// Keys a page may never change: the password, and the server and user it is sent to (a changed
// server would receive the password at the next transfer).
bool IsProtectedKey(const std::string& key) {
  static const char* const kProtected[] = {kPasswordKey, "SFTPServerURL", "SFTPUserName"};
  for (const char* name : kProtected) {
    if (key == name) return true;
  }
  // Keys ending in "Path" name files, directories, sockets and scripts.
  static const std::string kPathSuffix = "Path";
  return key.size() >= kPathSuffix.size() &&
         key.compare(key.size() - kPathSuffix.size(), kPathSuffix.size(), kPathSuffix) == 0;
}

// The modification time of a file in UTC, as the file list shows it.
std::string ModifiedText(const std::string& path) {
  const Poco::Timestamp modified = Poco::File(path).getLastModified();
  return Poco::DateTimeFormatter::format(modified, "%Y-%m-%d %H:%M:%S %Z");
}

}  // namespace

std::string MyHttpRequestHandler::GetLogFileHtml(const std::string& /*target*/,
                                                 const std::string& path, int rotation) {
  std::string page = kLogPageStart;
  const std::string file = rotation > 0 ? path + "." + std::to_string(rotation) : path;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    VELK_LOG_D(kTag, "Catch the exception ");
    return page;
  }
  for (std::string line; std::getline(in, line);) {
    if (line.find(kFlushLine) != std::string::npos) continue;
    page += HtmlText::Escape(line);
    page += '\n';
  }
  page += "</pre>";
  return page;
}

std::string MyHttpRequestHandler::ChangeLogLevel(const std::string& target) {
  // The last character when it is a digit; otherwise the whole target, which is no number.
  const std::string digit = !target.empty() && target.back() >= '0' && target.back() <= '9'
                                ? target.substr(target.size() - 1)
                                : target;
  int32_t error = 0;
  const int level = StringUtil::ToInt(digit, &error);
  if (error != 0 || level < 0 || level > 4) return kFailure;
  LoggerLog::SetLogLevel(level);
  LoggerAnalogLog::SetLogLevel(level);
  OutputScheduleLog::SetLogLevel(level);
  LoggerSettingXmlManager::GetInstance()->SetValue(kLogLevelKey, digit);
  return kSuccess;
}

std::string MyHttpRequestHandler::ResetLogger() {
  // One settings apply at a time; the SettingEditEndForLogger run below takes the lock again.
  std::lock_guard<std::recursive_mutex> lock(SettingsApply::Lock());
  const ServerSendCommandRequestCreator::RequestPtr request =
      ServerSendCommandRequestCreator::CreateSettingEditEndForLogger();
  if (!request) return "Default SystemSetting.xml not found.";
  ReceiveRequestCommandExecutor executor;
  return executor.Execute(request->GetXmlText());
}

std::string MyHttpRequestHandler::GetLoggerSettings() {
  std::vector<std::pair<std::string, std::string>> values =
      LoggerSettingXmlManager::GetInstance()->GetAllValues();
  std::sort(values.begin(), values.end());
  std::string page = "<!DOCTYPE html><title>LoggerSetting</title>";
  page += kTableStart;
  for (const auto& [key, value] : values) {
    page += "<tr><td>" + HtmlText::Escape(key) + "</td><td>" +
            (key == kPasswordKey ? std::string(kPasswordMask) : HtmlText::Escape(value)) +
            "</td></tr>";
  }
  page += "</table>";
  return page;
}

std::string MyHttpRequestHandler::ChangeLoggerSetting(const std::string& target) {
  const std::string prefix = kChangeSettingPrefix;
  if (target.compare(0, prefix.size(), prefix) != 0) return kFailure;
  const std::string rest = target.substr(prefix.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string::npos) return kFailure;
  const std::string key = rest.substr(0, slash);
  const std::string value = rest.substr(slash + 1);
  if (!LoggerSettingXmlManager::IsKnownKey(key) || IsProtectedKey(key)) return kFailure;
  return LoggerSettingXmlManager::GetInstance()->SetValue(key, value) ? kSuccess : kFailure;
}

std::string MyHttpRequestHandler::FlushLog() {
  DaemonServices::Get().FlushLoggerLog();
  std::string error;
  if (!OutputControlSendFlushLogCommandRequest::GetInstance()->Execute(error)) {
    LoggerLog::W(kTag, error);
  }
  OutputScheduleLog::Flush();
  return "Log flush success.";
}

std::string MyHttpRequestHandler::GetOutputControlFileList(const std::string& directory) {
  FlushLog();
  const std::string copies = FileUtil::GetInstance()->GetTmpLogDir();
  FileUtil::DeleteAllFiles(copies);
  std::string page = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  page += kTableStart;
  page += "<tr><th>file path</th><th>time stamp</th></tr>";
  try {
    const std::string source = RootPath::Apply(directory);
    const std::string shown = RootPath::Strip(copies);
    for (const std::string& name : FileUtil::ListDirectory(source)) {
      // Regular files only: a link or a directory planted there is neither copied nor listed.
      const std::string path = source + "/" + name;
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const std::string modified = ModifiedText(path);
      if (!FileUtil::CopyFile(path, copies + "/" + name)) continue;
      page += "<tr><td>" + HtmlText::Escape(shown + "/" + name) + "</td><td>" +
              HtmlText::Escape(modified) + "</td></tr>";
    }
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag,
                 "GetOCtlFlList err. [" + e.displayText() + "][" + std::to_string(e.code()) + "]");
    return page;
  }
  page += "</table>";
  return page;
}

}  // namespace velk
