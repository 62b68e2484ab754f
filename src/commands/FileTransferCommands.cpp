/*
 * Handles three transfer requests: one fetches a file over SFTP, the other two send one. Each
 * Execute() takes its paths from the request parameters, runs them through TransferPathCheck, does
 * the transfer through SftpUtil and turns the first step that fails into an error reply. Paths
 * from the request stay system paths in checks, logs and replies; RootPath::Apply turns them into
 * real paths just before the file system is touched. The path helpers work on text alone, so they
 * need a path that IsAcceptedPath has already cleared of "..".
 */
#include "commands/FileTransferCommands.h"

#include <sys/stat.h>

#include <vector>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/SftpUtil.h"
#include "core/StringConst.h"
#include "core/StringUtil.h"
#include "messages/RecordDataElement.h"
#include "messages/ResponseDataElement.h"

namespace velk {

namespace {

const char kSaveFileTag[] = "SvFlRqCmd";
const char kUploadFileTag[] = "UdFlRqCmd";
const char kUploadNormalLogTag[] = "UdNLogRqCmd";

// Explicit ranges instead of isalnum keep the answer independent of the locale; bytes of a
// multi-byte UTF-8 character fall outside all of them and are refused.
bool IsPathCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
         c == '.' || c == '_' || c == '-';
}

// The components of an absolute path without empty and "." components.
std::vector<std::string> Components(const std::string& path) {
  // "/a//b/./c/" gives a, b, c. A ".." would be kept as an ordinary component.
  std::vector<std::string> parts;
  for (const std::string& part : StringUtil::Split(path, '/')) {
    if (!part.empty() && part != ".") parts.push_back(part);
  }
  return parts;
}

// Builds the path of the first `count` components: a, b, c with count 2 gives "/a/b". No
// components give "/".
std::string Join(const std::vector<std::string>& parts, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count && i < parts.size(); ++i) path += "/" + parts[i];
  return path.empty() ? "/" : path;
}

// The canonical text of an absolute system path.
std::string Canonical(const std::string& path) {
  const std::vector<std::string> parts = Components(path);
  return Join(parts, parts.size());
}

// The path must already be canonical; the directory is made so here. The added "/" keeps
// "/data/settings2" from counting as inside "/data/settings".
bool IsInside(const std::string& canonicalPath, const std::string& directory) {
  const std::string dir = Canonical(directory);
  return canonicalPath == dir || StringUtil::StartsWith(canonicalPath, dir + "/");
}

// True when both real paths name one existing file.
bool SameFile(const std::string& a, const std::string& b) {
  // stat follows links, and device plus inode identify the file itself, so symbolic and hard links
  // both match. If either file is missing the answer is false.
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Real paths, root prefix included: they can go to SameFile as they are but need RootPath::Strip
// before a comparison with a request path.
std::vector<std::string> ProtectedSettingFiles() {
  FileUtil* files = FileUtil::GetInstance();
  return {files->GetLoggerSettingPath(), files->GetLoggerSettingCustomPath()};
}

std::string Bracketed(const std::string& a, const std::string& b) {
  return "[" + a + "] [" + b + "]";
}

std::shared_ptr<PVXMLElement> FileNameData(const std::string& path) {
  auto data = std::make_shared<ResponseDataElement>();
  data->AddChild(std::make_shared<RecordDataElement>(FileUtil::GetFileName(path), 1));
  return data;
}

}  // namespace

bool TransferPathCheck::IsAcceptedPath(const std::string& path) {
  if (path.empty()) return false;
  for (char c : path) {
    if (!IsPathCharacter(c)) return false;
  }
  // Compares whole components, so "a..b" passes while "a/../b" is refused.
  for (const std::string& part : StringUtil::Split(path, '/')) {
    if (part == "..") return false;
  }
  return true;
}

bool TransferPathCheck::IsWritableLocalPath(const std::string& path) {
  if (!IsAcceptedPath(path) || path[0] != '/') return false;
  const std::string canonical = Canonical(path);
  FileUtil* files = FileUtil::GetInstance();
  for (const std::string& directory :
       {files->GetSettingsXmlDir(), files->GetCustomSettingXmlDir()}) {
    if (IsInside(canonical, RootPath::Strip(directory))) return false;
  }
  // No component below the root prefix may be a link: a link could lead anywhere, the settings
  // directories too.
  const std::vector<std::string> parts = Components(path);
  // Checks each prefix in turn: for "/a/b/c" that is "/a", "/a/b" and "/a/b/c". lstat is needed
  // because stat would report the link's target instead of the link.
  for (std::size_t count = 1; count <= parts.size(); ++count) {
    struct stat status {};
    const std::string real = RootPath::Apply(Join(parts, count));
    // Nothing can exist below a missing component, so the walk ends here and a file yet to be
    // created is accepted.
    if (::lstat(real.c_str(), &status) != 0) break;
    if (S_ISLNK(status.st_mode)) return false;
  }
  const std::string real = RootPath::Apply(canonical);
  // Catches a hard link to a settings file placed outside the settings directories, which neither
  // the directory test nor the link test notices.
  for (const std::string& file : ProtectedSettingFiles()) {
    if (SameFile(real, file)) return false;
  }
  return true;
}

bool TransferPathCheck::IsReadableLocalPath(const std::string& path) {
  if (!IsAcceptedPath(path) || path[0] != '/') return false;
  const std::string canonical = Canonical(path);
  const std::string real = RootPath::Apply(canonical);
  for (const std::string& file : ProtectedSettingFiles()) {
    // The text comparison also holds when the settings file does not exist, where SameFile is
    // false. Links are allowed for reading as long as they do not end at a settings file.
    if (canonical == Canonical(RootPath::Strip(file)) || SameFile(real, file)) return false;
  }
  return true;
}

std::shared_ptr<SendReplyCommand> SaveFileRequestCommand::Execute() {
  const std::map<std::string, std::string> parameters = GetParameters();
  // A missing parameter becomes an empty path, which the checks below refuse, so it is answered
  // 400.
  const std::string src = parameters.count("1") ? parameters.at("1") : "";
  const std::string dest = parameters.count("2") ? parameters.at("2") : "";
  // The source lies on the server, so only its characters and components are checked and it may be
  // relative; the destination is local and gets the full write check.
  if (!TransferPathCheck::IsAcceptedPath(src) || !TransferPathCheck::IsWritableLocalPath(dest)) {
    LoggerLog::W(kSaveFileTag, "Rq param err. " + Bracketed(src, dest));
    return CreateErrorReply(kReplyCode400, "Request parameter error. " + Bracketed(src, dest));
  }
  // Writes to the canonical form, the same text the write check examined.
  if (!SftpUtil::Get(src, RootPath::Apply(Canonical(dest)))) {
    LoggerLog::W(kSaveFileTag, "dl fail src:[" + src + "] dest:[" + dest + "]");
    return CreateErrorReply(kReplyCode500, "download failed src:[" + src + "] dest:[" + dest + "]");
  }
  return CreateSuccessReply();
}

std::shared_ptr<SendReplyCommand> UploadFileRequestCommand::Execute() {
  const std::map<std::string, std::string> parameters = GetParameters();
  const std::string src = parameters.count("1") ? parameters.at("1") : "";
  const std::string dest = parameters.count("2") ? parameters.at("2") : "";
  if (!TransferPathCheck::IsReadableLocalPath(src) || !TransferPathCheck::IsAcceptedPath(dest)) {
    LoggerLog::W(kUploadFileTag, "Rq param err. " + Bracketed(src, dest));
    return CreateErrorReply(kReplyCode400, "Request parameter error. " + Bracketed(src, dest));
  }
  const std::string real = RootPath::Apply(Canonical(src));
  // Comes after the path check, so a refused path is answered 400 whether or not the file exists;
  // 701 is left for an acceptable path with no file.
  if (!FileUtil::Exists(real)) {
    LoggerLog::W(kUploadFileTag, "[" + src + "] is not exist.");
    return CreateErrorReply(kReplyCode701, "[" + src + "] is not exist.");
  }
  if (!SftpUtil::Put(real, dest)) {
    LoggerLog::W(kUploadFileTag, "uplaod fail. src:[" + src + "] dest:[" + dest + "]");
    return CreateErrorReply(kReplyCode500, "uplaod failed. src:[" + src + "] dest:[" + dest + "]");
  }
  return CreateSuccessReply(FileNameData(src));
}

std::shared_ptr<SendReplyCommand> UploadNormalLogRequestCommand::Execute() {
  const std::string dest = GetParameter("1");
  // Comes before the upload so that recent log lines are in the file that is sent.
  LoggerLog::Flush();
  const std::string real = LoggerLog::GetLogFilePath();
  const std::string src = RootPath::Strip(real);
  // The source comes from the logger and not from the request, so it needs no read check; an empty
  // log path gets the same 400 as a bad destination.
  if (real.empty() || !TransferPathCheck::IsAcceptedPath(dest)) {
    LoggerLog::W(kUploadNormalLogTag, "Rq param err. " + Bracketed(src, dest));
    return CreateErrorReply(kReplyCode400, "Request parameter error. " + Bracketed(src, dest));
  }
  if (!FileUtil::Exists(real)) {
    LoggerLog::W(kUploadNormalLogTag, "[" + src + "] is not exist.");
    return CreateErrorReply(kReplyCode400, "[" + src + "] is not exist.");
  }
  if (!SftpUtil::Put(real, dest)) {
    LoggerLog::W(kUploadNormalLogTag, "uplaod fail. src:[" + src + "] dest:[" + dest + "]");
    return CreateErrorReply(kReplyCode500, "uplaod failed. src:[" + src + "] dest:[" + dest + "]");
  }
  VELK_LOG_D(kUploadNormalLogTag, "Uplaod success. src:[" + src + "] dest:[" + dest + "]");
  return CreateSuccessReply(FileNameData(real));
}

}  // namespace velk
