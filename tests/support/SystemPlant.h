#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "support/DaemonProcess.h"
#include "support/OcdSimulator.h"
#include "support/SamplePlant.h"
#include "support/SimulatorProcess.h"

namespace velk::test {

// The set-up the system tests share on a copy of the sample plant: the temporary root, the
// communication-daemon simulator, the output-control daemon simulator and velkd itself, and the
// simulator's record they read back.

// The sample's sockets of the communication daemon and the output-control daemon, below the root.
inline constexpr char kComSocket[] = "/mnt/system/velkcom/velko.com";
inline constexpr char kOcdSocket[] = "/mnt/system/velkoctrl/velko.octrl";

// A Modbus TCP channel 3 with the schedule controller at address 5 (127.0.0.40, unit 1).
inline constexpr char kScheduleTcpChannel[] =
    "\t\t<channel no=\"3\">\n"
    "\t\t\t<baudRate>255</baudRate>\n"
    "\t\t\t<receptionInterval>2</receptionInterval>\n"
    "\t\t\t<ipAddressSubnetAddress>127.0.0.</ipAddressSubnetAddress>\n"
    "\t\t\t<addressList>\n"
    "\t\t\t\t<address no=\"5\">\n"
    "\t\t\t\t\t<deviceId>5</deviceId>\n"
    "\t\t\t\t\t<deviceName>Sched-1</deviceName>\n"
    "\t\t\t\t\t<enable_measurement_time>1</enable_measurement_time>\n"
    "\t\t\t\t\t<enable_error_time>1</enable_error_time>\n"
    "\t\t\t\t\t<modbusAddress>5</modbusAddress>\n"
    "\t\t\t\t\t<errorWaitingTime>60</errorWaitingTime>\n"
    "\t\t\t\t\t<ipAddressHostAddress>40</ipAddressHostAddress>\n"
    "\t\t\t\t\t<unitId>1</unitId>\n"
    "\t\t\t\t\t<type>Controller</type>\n"
    "\t\t\t\t\t<deviceSettingFile>schedule_tcp</deviceSettingFile>\n"
    "\t\t\t\t\t<comEnabled>1</comEnabled>\n"
    "\t\t\t\t</address>\n"
    "\t\t\t</addressList>\n"
    "\t\t</channel>\n";

// `text` with every `from` replaced by `to`.
inline std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A copy of the sample plant (see CopySamplePlant) whose last stop was a normal one; empty when
// it could not be made.
inline std::string CopySamplePlantAfterNormalStop(const std::string& name) {
  const std::string root = CopySamplePlant(name);
  if (!root.empty()) WriteText(root + "/var/tmp/logger_reboot", "normalReboot\n");
  return root;
}

// The sample plant's SystemSetting.xml under `root`, with the sample's 10 s reception interval
// already set to `intervalSeconds`: the test edits it further and writes it back.
inline std::string SystemSettingPath(const std::string& root) {
  return root + "/usr/local/etc/kestahome/SettingsXML/SystemSetting.xml";
}
inline std::string SampleSettingsWithInterval(const std::string& root, int intervalSeconds) {
  return ReplaceAll(
      ReadText(SystemSettingPath(root)), "<receptionInterval>10</receptionInterval>",
      "<receptionInterval>" + std::to_string(intervalSeconds) + "</receptionInterval>");
}

// velkcd-sim on the socket `root` + `socket` (its folder made) playing `scenario`.
inline std::unique_ptr<SimulatorProcess> MakeCommunicationSimulator(
    const std::string& root, const std::string& socket, const std::string& scenario,
    std::vector<std::string> args = {}) {
  std::filesystem::create_directories(std::filesystem::path(root + socket).parent_path());
  return std::make_unique<SimulatorProcess>(root + socket, scenario, std::move(args));
}

// velkocd-sim on the socket `root` + `socket` (its folder made).
inline std::unique_ptr<OcdSimulator> MakeOcdSimulator(const std::string& root,
                                                      const std::string& socket,
                                                      std::vector<std::string> args) {
  std::filesystem::create_directories(std::filesystem::path(root + socket).parent_path());
  return std::make_unique<OcdSimulator>(root + socket, std::move(args));
}

// The built velkd under `root`, its output in root/`output`, its local HTTP port `port`.
inline std::unique_ptr<DaemonProcess> MakeDaemon(const std::string& root, int port,
                                                 const std::string& output = "velkd.out") {
  return std::make_unique<DaemonProcess>(
      std::string(VELK_BINARY_DIR) + "/velkd", root + "/" + output,
      std::map<std::string, std::string>{{"VELK_ROOT", root},
                                         {"VELK_HTTP_PORT", std::to_string(port)}});
}

// Ends what a system test started, the daemon first so it never talks to a stopped peer, and
// removes the root unless the test failed (it is kept to look at).
inline void StopPlant(std::unique_ptr<DaemonProcess>* daemon,
                      std::unique_ptr<SimulatorProcess>* sim, std::unique_ptr<OcdSimulator>* ocd,
                      const std::string& root, bool keepRoot) {
  if (*daemon) (*daemon)->Terminate(std::chrono::seconds(20));
  daemon->reset();
  if (*sim) (*sim)->Stop();
  sim->reset();
  if (ocd != nullptr) {
    if (*ocd) (*ocd)->Stop();
    ocd->reset();
  }
  std::error_code ec;
  if (!root.empty() && !keepRoot) std::filesystem::remove_all(root, ec);
}

// The lines of the file at `path` holding `text`.
inline std::vector<std::string> LinesWith(const std::string& path, const std::string& text) {
  std::istringstream in(ReadText(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.find(text) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// The files of the VRM value log ("log_<14 digits>_<2 digits>.csv") anywhere below `root`, each
// with its content.
inline std::vector<std::pair<std::string, std::string>> VrmLogFiles(const std::string& root) {
  static const std::regex name("log_[0-9]{14}_[0-9]{2}\\.csv");
  std::vector<std::pair<std::string, std::string>> files;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->is_regular_file(ec) && std::regex_match(it->path().filename().string(), name)) {
      files.emplace_back(it->path().string(), ReadText(it->path().string()));
    }
  }
  return files;
}

// Polls `done` every 50 ms until it holds or `timeout` passes; whether it held.
template <class Done>
bool PollUntil(Done done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace velk::test
