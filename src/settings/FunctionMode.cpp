/*
 * Picks one operating mode from the general settings and derives from it the device group string
 * that callers read. Update() chooses the mode by a fixed precedence, Disable() clears bits from
 * the one in force, and both then rebuild the group through UpdateDevGroup(). Mode and group
 * change together under one mutex, so GetDevGroup() never returns a half-written string.
 */
#include "settings/FunctionMode.h"

#include <memory>

#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "settings/LoggerSettingXmlManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/XmlDataGeneral.h"

namespace velk {

namespace {
// The mode is logged under the daemon top's tag, as it always was.
const char kTag[] = "LMgr";
}  // namespace

FunctionMode::FunctionMode() : dev_group_(kDevGroupCode100) {}

std::string FunctionMode::ToString(int mode) {
  switch (mode) {
    case kScd:
      return "SCD";
    case kSca:
      return "SCA";
    case kSc:
      return "SC";
    case kOc:
      return "OC";
    case kOfs:
      return "OFS";
    case kOcOfs:
      return "OC_OFS";
    case kFcr:
      return "FCR";
    case kBmc:
      return "BMC";
    // Also reached by a mask or leftover bits that equal no single case, so "NONE" in the log need
    // not mean zero.
    default:
      return "NONE";
  }
}

std::string FunctionMode::GetDevGroup() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dev_group_;
}

void FunctionMode::Update() {
  SystemSettingXmlManager* settings = SystemSettingXmlManager::GetInstance();
  std::shared_ptr<const XmlDataGeneral> general = settings->GetGeneral();
  // Without general settings the previous mode and group stay in force.
  if (!general) return;
  int mode = kNone;
  const auto& ofs = general->output_fluctuation_suppression_;
  const auto& sc = general->self_consumption_control_;
  const auto& fcr = general->frequency_containment_reserve_;
  const auto& bmc = general->battery_mode_;
  // A block that is present but switched off does not stop the controls of lower precedence.
  if (bmc && bmc->enabled_) {
    mode = kBmc;
  } else if (sc && (sc->enabled_ == 1 || sc->enabled_ == 2)) {
    mode = sc->enabled_ == 1 ? kScd : kSca;
    // Self consumption outranks output control, so the output control settings are cleared in the
    // stored settings too, not just passed over here.
    settings->SetGeneral(general->WithOutputControlCleared());
  } else if (ofs && ofs->enabled_) {
    mode = kOfs;
    // Needs both the flag and a plant id; with either one lacking, suppression runs alone as kOfs.
    if (ofs->oc_behavior_ && !general->output_control_plant_id_.empty()) mode = kOcOfs;
  } else if (!general->output_control_plant_id_.empty()) {
    mode = kOc;
  } else if (fcr && fcr->enabled_) {
    mode = kFcr;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  mode_.store(mode);
  VELK_LOG_V(kTag, "update func mode:" + ToString(mode));
  UpdateDevGroup();
}

int FunctionMode::Disable(int mask) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int old = mode_.load();
  // Bits outside the mask survive: 6 with mask 2 leaves 4.
  const int mode = old & ~mask;
  mode_.store(mode);
  VELK_LOG_V(kTag,
             "Disable func mode:" + ToString(mask) + " " + ToString(old) + "->" + ToString(mode));
  UpdateDevGroup();
  return mode;
}

// Call with mutex_ held: it writes dev_group_ without locking, and std::mutex must not be locked
// twice by one thread.
void FunctionMode::UpdateDevGroup() {
  std::string code;
  switch (mode_.load()) {
    case kScd:
    case kSca:
      code = kDevGroupCode102;
      break;
    case kOc:
      code = kDevGroupCode101;
      break;
    case kOfs:
      code = kDevGroupCode103;
      break;
    case kOcOfs:
      code = kDevGroupCode104;
      break;
    case kFcr:
      code = kDevGroupCode105;
      break;
    case kBmc:
      code = kDevGroupCode106;
      break;
    default:
      code = kDevGroupCode100;
      break;
  }
  dev_group_ = code + "," + LoggerSettingXmlManager::GetInstance()->GetDefaultCutomerDevGroup();
  VELK_LOG_V(kTag, "update DevGroup:" + dev_group_);
}

}  // namespace velk
