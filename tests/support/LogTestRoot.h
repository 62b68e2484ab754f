#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/FileUtil.h"
#include "settings/LoggerSettingXmlManager.h"
#include "support/TempRoot.h"

namespace velk::test {

// A fresh root for the log files: installs a TempRoot, lets FileUtil compute its data home again
// and rebuilds LoggerSetting.xml from the defaults plus the given keys.
class LogTestRoot {
 public:
  explicit LogTestRoot(const std::vector<std::pair<std::string, std::string>>& settings = {}) {
    FileUtil::GetInstance()->ResetForTest();
    auto* manager = LoggerSettingXmlManager::GetInstance();
    manager->ReloadForTest();
    for (const auto& [key, value] : settings) manager->SetValue(key, value);
  }
  ~LogTestRoot() { FileUtil::GetInstance()->ResetForTest(); }

  const TempRoot& root() const { return root_; }
  // The real path of the log directory of this root.
  std::string LogDir() const { return FileUtil::GetInstance()->GetLogDir(); }

  static std::string Read(const std::string& realPath) {
    std::ifstream in(realPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Polls until the condition holds or the (generous) deadline passes.
  static bool WaitFor(const std::function<bool()>& condition,
                      std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
  }

 private:
  TempRoot root_;
};

}  // namespace velk::test
