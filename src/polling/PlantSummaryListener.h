#pragma once

#include <memory>

#include "server/SummaryListener.h"

namespace velk {

// The daemon's answer to the end of a summary: self-consumption's rate and calendar request,
// fluctuation suppression's hourly uploads, and logging's error-rate log. Installed by
// InstallLayerSeams.
class PlantSummaryListener : public SummaryListener {
 public:
  float GetSelfConsumptionOutputRate() override;
  void StartOfsHourlyUploads() override;
  void RequestSelfConsumptionCalendar() override;
  void SummaryEnded(const std::shared_ptr<TimeStamp>& time) override;
};

}  // namespace velk
