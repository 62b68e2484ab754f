#include "core/SftpUtil.h"

#include "core/CoreSettings.h"
#include "core/ProcessRunner.h"

namespace velk {
namespace {

// A word starting with "-" would be read as an option by the script's tools. Any other word,
// an empty one too, goes to the script unchanged: judging it is the script's business.
bool IsSafeWord(const std::string& word) { return word.empty() || word[0] != '-'; }

}  // namespace

bool SftpUtil::Put(const std::string& localFile, const std::string& remotePath) {
  return Run("put", localFile, remotePath);
}

bool SftpUtil::Get(const std::string& remoteFile, const std::string& localPath) {
  return Run("get", remoteFile, localPath);
}

bool SftpUtil::GetAll(const std::string& remoteDir, const std::string& localDir) {
  return Run("getall", remoteDir, localDir);
}

bool SftpUtil::Run(const std::string& operation, const std::string& first,
                   const std::string& second) {
  CoreSettings* settings = &CoreSettings::Get();
  const std::string script = settings->GetSFTPOperationScriptPath();
  const std::string server = settings->GetSFTPServerURL();
  const std::string user = settings->GetSFTPUserName();
  if (!IsSafeWord(server) || !IsSafeWord(user) || !IsSafeWord(first) || !IsSafeWord(second)) {
    return false;
  }
  ProcessRunner::Options options;
  options.stdin_text = settings->GetSFTPPass() + "\n";
  options.timeout_ms = 30 * 60 * 1000;
  ProcessResult r =
      ProcessRunner::Execute({script, server, user, operation, first, second}, options);
  return r.Succeeded();
}

}  // namespace velk
