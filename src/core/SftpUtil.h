#pragma once

#include <string>

namespace velk {

// Moves files to and from the maintenance server through the SFTP operation script. The
// password goes to the script on its standard input, never in an argument list or a log.
class SftpUtil {
 public:
  static bool Put(const std::string& localFile, const std::string& remotePath);
  static bool Get(const std::string& remoteFile, const std::string& localPath);
  static bool GetAll(const std::string& remoteDir, const std::string& localDir);

 private:
  static bool Run(const std::string& operation, const std::string& first,
                  const std::string& second);
};

}  // namespace velk
