/*
 * Passes each call straight on to the singletons that do the work, fetched anew each time, and
 * keeps no state of its own.
 */
#include "polling/PlantSummaryListener.h"

#include "batterycontrol/SelfConsumptionControl.h"
#include "outputcontrol/OfsSendNodCountManager.h"
#include "outputcontrol/OfsUpdateCombinedPowerHistoryManager.h"
#include "polling/LoggingManager.h"

namespace velk {

float PlantSummaryListener::GetSelfConsumptionOutputRate() {
  return SelfConsumptionControl::GetInstance()->GetCurrentOutputRate();
}

void PlantSummaryListener::StartOfsHourlyUploads() {
  // One call starts both managers, the power history before the count.
  OfsUpdateCombinedPowerHistoryManager::GetInstance()->Start();
  OfsSendNodCountManager::GetInstance()->Start();
}

void PlantSummaryListener::RequestSelfConsumptionCalendar() {
  SelfConsumptionControl::GetInstance()->SendCalendarRequest();
}

void PlantSummaryListener::SummaryEnded(const std::shared_ptr<TimeStamp>& time) {
  LoggingManager::GetInstance()->OutputErrorRateLog(time);
}

}  // namespace velk
