/*
 * Brings the server's device-definition files up to date from a background job. A start passes a
 * gate that lets only the first unforced request through; the job then waits, checks the
 * communication state, fetches the server's list and uploads the local files that are unlisted or
 * differ in version. The atomic done_ carries the fact of an earlier start from one call to the
 * next. A Stop during the wait ends the job before anything is sent.
 */
#include "server/DeviceSettingXmlSyncManager.h"

#include <Poco/Exception.h>
#include <Poco/Random.h>

#include <map>
#include <set>
#include <string>

#include "core/Clock.h"
#include "core/LoggerLog.h"
#include "core/StringUtil.h"
#include "core/XmlNode.h"
#include "devicedef/DeviceOperationFactory.h"
#include "server/SendRequestResult.h"
#include "server/ServerSendManager.h"
#include "settings/LoggerSettingXmlManager.h"
#include "settings/SystemSettingXmlManager.h"

namespace velk {

VELK_SINGLETON_DEFINE(DeviceSettingXmlSyncManager)

namespace {
const char kTag[] = "DevSettingXmlSyncMgr";
constexpr long kForcedWaitMs = 60000;
constexpr long kMinuteMs = 60000;
constexpr int kLinkedState = 4;
}  // namespace

DeviceSettingXmlSyncManager::DeviceSettingXmlSyncManager() = default;

DeviceSettingXmlSyncManager::~DeviceSettingXmlSyncManager() { Stop(); }

void DeviceSettingXmlSyncManager::SyncDeviceSettingXmlWithCloud(bool force, bool randomWait) {
  try {
    job_.Start([this, randomWait] { SendDataProc(randomWait); },
               [this, force] {
                 // done_ records that a start was let through, not that the upload succeeded, so a
                 // run that fails later still blocks further unforced ones. A forced call gets
                 // past it and sets it too.
                 if (!force && done_) return false;
                 done_ = true;
                 return true;
               });
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, "SyncDeviceSettingXmlWithCloud fail." + e.displayText());
  }
}

void DeviceSettingXmlSyncManager::Stop() { job_.Stop(false); }

void DeviceSettingXmlSyncManager::ResetForTest() {
  job_.Stop(false);
  done_ = false;
}

bool DeviceSettingXmlSyncManager::IsRunning() { return job_.IsRunning(); }

void DeviceSettingXmlSyncManager::SendDataProc(bool randomWait) {
  try {
    // The communication state is read after the wait, so a change during those minutes counts. A
    // wait ended by Stop skips both the state check and the sending.
    if (Wait(randomWait) &&
        SystemSettingXmlManager::GetInstance()->GetCommunicationState() == kLinkedState) {
      SendCommandToCloud();
    }
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, "SendDataProc fail." + e.displayText());
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("SendDataProc fail.") + e.what());
  }
}

bool DeviceSettingXmlSyncManager::Wait(bool randomWait) {
  try {
    long waitMs = kForcedWaitMs;
    if (randomWait) {
      // The setting N is in minutes: a negative value becomes 30 and zero starts at once. Without
      // randomWait the setting is not read and the fixed 60000 ms apply.
      int maxMinutes = LoggerSettingXmlManager::GetInstance()->GetSyncDeviceSettingXmlWaitTime();
      if (maxMinutes < 0) maxMinutes = 30;
      if (maxMinutes == 0) return true;
      // Whole minutes from 1 to N - 1 (1 when N is 1), so the loggers of a plant spread out.
      Poco::Random random(256);
      random.seed();
      int minutes = 1;
      // next(N) yields 0 to N - 1 and a zero is drawn again, so N = 5 gives 1 to 4. N = 1 must
      // stay out of the loop, because next(1) can only return 0 and the loop would never end; for
      // N = 2 the only possible result is the preset 1.
      if (maxMinutes > 2) {
        do {
          minutes = static_cast<int>(random.next(static_cast<Poco::UInt32>(maxMinutes)));
        } while (minutes == 0);
      }
      VELK_LOG_D(kTag, "Wait [" + std::to_string(minutes) + "] minutes.");
      waitMs = minutes * kMinuteMs;
    }
    // The end is fixed once on the monotonic clock, so early wake-ups and changes of the wall
    // clock do not shift it.
    const int64_t end = Clock::NowMonotonicMicros() + static_cast<int64_t>(waitMs) * 1000;
    for (;;) {
      const int64_t left = end - Clock::NowMonotonicMicros();
      if (left <= 0) return true;
      // One sleep for the whole wait; a test's manual clock is read again in short slices.
      const long slice = static_cast<long>(Clock::WaitSliceMicros(left) / 1000) + 1;
      // The millisecond added to the slice rounds it up: a slice of 400 microseconds divides to 0
      // and becomes 1, where a zero wait would make the loop spin.
      if (job_.WaitForStop(slice)) return false;
    }
  } catch (const Poco::Exception& e) {
    // An exception cuts the wait short but counts as a completed one, so the synchronisation still
    // goes ahead.
    LoggerLog::E(kTag, "Wait InterruptedException." + e.displayText());
    return true;
  }
}

void DeviceSettingXmlSyncManager::SendCommandToCloud() {
  try {
    const auto result = ServerSendManager::GetInstance()->SendGetDeviceConfigList().get();
    if (!result || !result->IsSuccess()) {
      LoggerLog::E(kTag, "SendCommandToCloud GetDevCfgList rq fail");
      return;
    }
    const std::unique_ptr<XmlNode> data = result->GetResponseData();
    if (!data) {
      LoggerLog::E(kTag, "SendCommandToCloud GetDevCfgList res from cloud is Empty");
      return;
    }
    // File name -> the server's version; a later entry of the same name replaces an earlier.
    std::map<std::string, std::string> serverList;
    for (const auto& child : data->children) {
      serverList[StringUtil::Trim(child->text)] = child->GetAttribute("version");
    }
    // Without a channel list this set stays empty and nothing is uploaded.
    std::set<std::string> files;
    if (const auto channels = SystemSettingXmlManager::GetInstance()->GetChannelList()) {
      files = channels->GetDeviceSettingFiles();
    }
    for (const std::string& name : files) {
      const std::shared_ptr<XmlNode> local =
          DeviceOperationFactory::GetInstance()->LoadDevXml(name);
      if (!local) continue;
      const auto listed = serverList.find(name);
      // Versions are compared as text and for equality only: local "1.2" against listed "1.10"
      // leads to an upload, whichever of them is newer.
      if (listed != serverList.end() && listed->second == local->GetAttribute("Version")) continue;
      VELK_LOG_D(kTag, "SendCommandToCloud UdDevCfg [" + name + "]");
      // Uploads run one at a time, and a failed one is logged before the loop goes on to the next
      // file.
      const auto sent = ServerSendManager::GetInstance()->SendUpdateDeviceConfig(name).get();
      if (!sent || !sent->IsSuccess()) LoggerLog::E(kTag, "SendCommandToCloud UdDevCfg rq fail");
    }
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, "SendCommandToCloud fail." + e.displayText());
  }
}

}  // namespace velk
