#pragma once

#include <Poco/Timer.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "core/Singleton.h"
#include "settings/XmlDataGeneralOutputFluctuationSuppression.h"

namespace velk {

// Output fluctuation suppression: smooths the plant's combined output with batteries and PV-PCS
// rates and counts NOD events. It copies its settings from SystemSetting.xml after every load
// and takes itself out of the function mode when the settings do not enable it.
class OutputFluctuationSuppressionControl {
  VELK_SINGLETON_DECLARE(OutputFluctuationSuppressionControl)

 public:
  virtual ~OutputFluctuationSuppressionControl();

  // Loads the start-up state (once, at start-up, before UdSetting).
  void SetBootSetting();
  // Reads the `outputFluctuationSuppression` settings again.
  void UdSetting();
  // The 1 s file work (combined-power history, battery data file).
  void OnTimer1000ms(Poco::Timer& timer);

  bool IsEnabled() const { return enabled_.load(); }
  // The settings copied at the last UdSetting (null before the first).
  std::shared_ptr<const XmlDataGeneralOutputFluctuationSuppression> GetSettings();

 private:
  OutputFluctuationSuppressionControl();

  std::mutex mutex_;
  std::atomic<bool> enabled_{false};
  std::shared_ptr<const XmlDataGeneralOutputFluctuationSuppression> settings_;
};

}  // namespace velk
