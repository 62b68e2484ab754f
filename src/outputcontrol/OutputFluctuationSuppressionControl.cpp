#include "outputcontrol/OutputFluctuationSuppressionControl.h"

#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "settings/FunctionMode.h"
#include "settings/SystemSettingXmlManager.h"

namespace velk {

VELK_SINGLETON_DEFINE(OutputFluctuationSuppressionControl)

namespace {
const char kTag[] = "OFSCtrl";
}  // namespace

OutputFluctuationSuppressionControl::OutputFluctuationSuppressionControl() = default;
OutputFluctuationSuppressionControl::~OutputFluctuationSuppressionControl() = default;

void OutputFluctuationSuppressionControl::SetBootSetting() { VELK_LOG_D(kTag, "SetBootSetting"); }

std::shared_ptr<const XmlDataGeneralOutputFluctuationSuppression>
OutputFluctuationSuppressionControl::GetSettings() {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_;
}

void OutputFluctuationSuppressionControl::UdSetting() {
  VELK_LOG_D(kTag, "UdSetting");
  VELK_LOG_V(kTag, "SystemSetting.xml param read.");
  const auto general = SystemSettingXmlManager::GetInstance()->GetGeneral();
  std::shared_ptr<const XmlDataGeneralOutputFluctuationSuppression> block;
  if (general) block = general->output_fluctuation_suppression_;
  const bool enabled = block && block->enabled_;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without an enabled block every setting reads as its default again.
    settings_ = enabled ? block : nullptr;
    enabled_ = enabled;
  }
  if (!enabled) DaemonServices::Get().DisableFuncMode(FunctionMode::kOfs);
}

// The combined-power history and the battery data file are fed by the suppression control
// loop, which runs with the channels of the polling subsystem; until it runs there is nothing to
// write.
void OutputFluctuationSuppressionControl::OnTimer1000ms(Poco::Timer& /*timer*/) {}

}  // namespace velk
