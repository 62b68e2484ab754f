/*
 * Pushes the logger's system settings to the server and, when asked, reports the application
 * version and fetches device-definition files over SFTP. The settings upload gates the rest: if it
 * fails, Sync ends there. Downloaded files pass through a staging directory, where file type, size
 * and XML root are checked before a rename puts them among the definitions in use. Both public
 * methods block on the future of their request, so call them from a thread that can wait.
 */
#include "server/CloudSyncController.h"

#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/Exception.h>
#include <Poco/SAX/XMLReader.h>
#include <sys/stat.h>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/SftpUtil.h"
#include "core/XmlNode.h"
#include "server/ErrorManager.h"
#include "server/ServerSendManager.h"
#include "settings/LoggerSettingXmlManager.h"
#include "settings/SystemSettingXmlManager.h"

namespace velk {

namespace {
const char kTag[] = "ClSyncCtl";
constexpr int kDownloadAttempts = 3;
constexpr uint64_t kMaxDownloadBytes = 4 * 1024 * 1024;

// Where a download lands first: beside the device-definition directory, on the same file system,
// so that an accepted file moves in by one rename.
std::string StagingDir() { return FileUtil::GetInstance()->GetDeviceXmlDir() + ".download"; }

// True for a plain file of at most 4 MiB whose root is a device-definition root.
bool IsDefinitionFile(const std::string& path, std::string& reason) {
  struct stat info {};
  // lstat looks at the entry itself, so a symbolic link is refused here even when it points to a
  // regular file.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    reason = "not a file";
    return false;
  }
  if (static_cast<uint64_t>(info.st_size) >= kMaxDownloadBytes) {
    reason = "too large";
    return false;
  }
  // A Poco exception from parsing becomes the refusal reason, so one malformed file does not keep
  // InstallDownloadedFiles from going through the rest.
  try {
    Poco::XML::DOMParser parser;
    parser.setEncoding("UTF-8");
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
    Poco::AutoPtr<Poco::XML::Document> document = XmlNode::ParseFile(parser, path);
    const Poco::XML::Element* root = document ? document->documentElement() : nullptr;
    const std::string name = root ? root->nodeName() : std::string();
    // The comparison includes the namespace prefix as written in the file: a root that binds the
    // same namespace to a prefix other than lggrdev is refused.
    if (name == "lggrdev:Devices" || name == "lggrdev:EchonetLiteDevices") return true;
    reason = "no device definition";
  } catch (const Poco::Exception& e) {
    reason = e.displayText();
  }
  return false;
}

// Moves each accepted file of the staging directory into the device-definition directory and
// removes everything else.
void InstallDownloadedFiles(const std::string& staging) {
  const std::string target = FileUtil::GetInstance()->GetDeviceXmlDir();
  FileUtil::CreateDirectories(target, true);
  for (const std::string& name : FileUtil::ListDirectory(staging)) {
    const std::string path = staging + "/" + name;
    std::string reason;
    if (IsDefinitionFile(path, reason)) {
      // Only an installed file skips the deletion below; one whose rename fails is removed from
      // staging just like a refused one.
      if (FileUtil::RenameFile(path, target + "/" + name)) {
        VELK_LOG_D(kTag, "Dl dev xml installed. [" + ErrorManager::CleanText(name) + "]");
        continue;
      }
    } else {
      LoggerLog::E(kTag, "Dl DevXml refused. [" + ErrorManager::CleanText(name) + "] " +
                             ErrorManager::CleanText(reason));
    }
    FileUtil::DeleteFile(path, true);
  }
}
}  // namespace

CloudSyncController::CloudSyncController() = default;
CloudSyncController::~CloudSyncController() = default;

bool CloudSyncController::Sync(bool downloadDeviceXml, bool sendAppVersion) {
  const auto result = ServerSendManager::GetInstance()->SendSystemSetting().get();
  if (!result || !result->IsSuccess()) {
    LoggerLog::E(kTag, "Snd SystemSetting.xml to Srv fail.");
    return false;
  }
  // The result is not used: a failed version report is logged by SendAppVersion and neither
  // prevents the download nor changes what Sync returns.
  if (sendAppVersion) SendAppVersion("", "", "");
  if (downloadDeviceXml) {
    LoggerLog::I(kTag, "Dl dev xml from srv...");
    const std::string remote =
        LoggerSettingXmlManager::GetInstance()->GetFirstUpdateSFTPDeviceXmlPath();
    const std::string staging = StagingDir();
    // Up to three attempts follow one another without a pause. Installation waits for a GetAll
    // that reported success, so files left by a failed transfer never reach the definition
    // directory.
    for (int attempt = 0; attempt < kDownloadAttempts; ++attempt) {
      // Each attempt starts from an empty staging directory; what a failed one left is dropped.
      FileUtil::DeleteAllFiles(staging);
      FileUtil::CreateDirectories(staging, true);
      if (SftpUtil::GetAll(remote, staging + "/")) {
        LoggerLog::I(kTag, "Dl dev xml from srv... SUCCESS");
        InstallDownloadedFiles(staging);
        break;
      }
      LoggerLog::E(kTag, "Dl DevXml fail. [" + remote + "]");
    }
    // Reached after a success and after the last failure alike. The true returned below stands for
    // the settings upload alone, not for the download.
    FileUtil::DeleteAllFiles(staging);
  }
  return true;
}

bool CloudSyncController::SendAppVersion(const std::string& status, const std::string& id,
                                         const std::string& detail) {
  VELK_LOG_D(kTag, "SendAppVersion status[" + status + "] id[" + id + "] detail[" + detail + "]");
  if (!SystemSettingXmlManager::GetInstance()->IsServerLinkEnabled()) return true;
  const auto result =
      ServerSendManager::GetInstance()->SendUpdateApplicationResponse(status, id, detail).get();
  if (!result || !result->IsSuccess()) {
    LoggerLog::E(kTag, "Snd app ver fail.");
    return false;
  }
  return true;
}

}  // namespace velk
