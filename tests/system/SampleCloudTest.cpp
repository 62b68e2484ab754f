// scripts/run-sample with the broker and the cloud responder beside the daemon: the sample's
// first message to the cloud is captured with the sample's logger id.

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "support/DaemonProcess.h"
#include "support/MqttPeers.h"

namespace velk {
namespace {

TEST(SampleCloudTest, RunSampleCapturesTheDeviceConfigListRequest) {
  if (test::MosquittoPath() == nullptr) GTEST_SKIP() << "mosquitto is not installed";
  setenv("VELK_HTTP_PORT", std::to_string(test::DaemonProcess::FreePort()).c_str(), 1);
  test::ChildProcess script;
  ASSERT_TRUE(script.Start({"/bin/bash", std::string(VELK_SOURCE_DIR) + "/scripts/run-sample",
                            "--build", VELK_BINARY_DIR, "--seconds", "6"},
                           "/dev/null"));
  const std::string output = script.ReadToEnd(std::chrono::seconds(60));
  const std::string marker = "velkd sample root: ";
  const auto at = output.find(marker);
  ASSERT_NE(at, std::string::npos) << output;
  const std::string root =
      output.substr(at + marker.size(), output.find('\n', at) - at - marker.size());
  ASSERT_EQ(root.rfind("/tmp/velk-sample.", 0), 0u) << root;

  std::string captured;
  if (DIR* dir = opendir((root + "/cloud").c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.find("-GetDeviceConfigList.xml") != std::string::npos) captured = name;
    }
    closedir(dir);
  }
  ASSERT_FALSE(captured.empty()) << output;
  const std::string text = test::ReadWholeFile(root + "/cloud/" + captured);
  EXPECT_NE(text.find("loggerId=\"SAMPLE-LOGGER-01\""), std::string::npos) << text;
  EXPECT_NE(output.find("velkd exited with status 0"), std::string::npos) << output;
  // The sample root is the script's own temporary directory.
  std::error_code error;
  std::filesystem::remove_all(root, error);
}

}  // namespace
}  // namespace velk
