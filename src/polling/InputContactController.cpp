/*
 * Applies change words to a 16-bit contact state and derives from each queue entry the store
 * updates, contact reports, relay switches and a reverse-flow signal. NotifyInputContactChange
 * works in two halves: under the lock it moves the state and collects what to tell, then it
 * releases the lock and calls out with its local copies. contact_state_ is also the baseline that
 * CheckSwitchState compares with, so the moment it is assigned decides which switches are seen.
 * The relay contacts are taken from the settings once, in the constructor, while the contact list
 * can be reloaded later.
 */
#include "polling/InputContactController.h"

#include <utility>

#include "batterycontrol/SelfConsumptionControl.h"
#include "core/HexUtil.h"
#include "core/LoggerLog.h"
#include "core/TimeStamp.h"
#include "polling/DiDoController.h"
#include "settings/LoggerSettingXmlManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "storage/ContactInputStatusDatabase.h"
#include "storage/InputContactResult.h"

namespace velk {

namespace {

const char kTag[] = "InCtCtl";
constexpr int kNeverReportedIndex = 15;  // contact 16
constexpr uint32_t kContactMask = 0xFFFFu;
constexpr int kRelayKinds[] = {InputContactController::kRelayOvgr,
                               InputContactController::kRelayRpr,
                               InputContactController::kRelayUpr};

// Applies one change word to a contact state.
uint32_t Apply(uint32_t state, uint32_t word) {
  // The off half is applied last, so it wins when a word has both bits of a contact. State 0x0001
  // with word 0x00010002 gives (0x0001 | 0x0002) & ~0x0001 = 0x0002.
  return (state | (word & kContactMask)) & ~(word >> 16);
}

std::string Hex(uint32_t value) { return HexUtil::Code(value, 8, false); }

const char* CheckName(int kind) {
  switch (kind) {
    case InputContactController::kRelayOvgr:
      return "CheckOvgrSwitchState";
    case InputContactController::kRelayRpr:
      return "CheckRprSwitchState";
    default:
      return "CheckUprSwitchState";
  }
}

const char* RelayName(int kind) {
  switch (kind) {
    case InputContactController::kRelayOvgr:
      return "OVGR";
    case InputContactController::kRelayRpr:
      return "RPR";
    default:
      return "UPR";
  }
}

}  // namespace

InputContactController::InputContactController() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Every relay kind needs an entry here: NotifyInputContactChange reads the map with at(kind),
  // which throws on a missing key.
  for (int kind : kRelayKinds) relay_states_[kind] = kRelayUnknown;
  LoadContactSettingsLocked();
  LoggerSettingXmlManager* settings = LoggerSettingXmlManager::GetInstance();
  // Contact numbers start at 1 and indices at 0, so a setting of 0 becomes -1, no contact.
  ovgr_contact_ = settings->GetOVGRInputContactNumber() - 1;
  upr_contact_ = settings->GetUPRInputContactNumber() - 1;
  rpr_contact_ = settings->GetRPRInputContactNumber() - 1;
  // A contact can serve one relay only. With all three set to 5, this check drops UPR, the second
  // is skipped because UPR is already -1, and the third drops RPR, so OVGR alone keeps index 4.
  if (ovgr_contact_ >= 0 && ovgr_contact_ == upr_contact_) {
    LoggerLog::W(kTag, "OVGR ct in no and UPR ct in no are duplication.");
    upr_contact_ = -1;
  }
  if (upr_contact_ >= 0 && upr_contact_ == rpr_contact_) {
    LoggerLog::W(kTag, "UPR ct in no and RPR ct in no are duplication.");
    upr_contact_ = -1;
  }
  if (ovgr_contact_ >= 0 && ovgr_contact_ == rpr_contact_) {
    LoggerLog::W(kTag, "OVGR ct in no and RPR ct in no are duplication.");
    rpr_contact_ = -1;
  }
  VELK_LOG_D(kTag, "InputContactController OVGR[" + std::to_string(ovgr_contact_) + "] UPR[" +
                       std::to_string(upr_contact_) + "] RPR[" + std::to_string(rpr_contact_) +
                       "]");
}

InputContactController::~InputContactController() = default;

void InputContactController::LoadContactSettings() {
  std::lock_guard<std::mutex> lock(mutex_);
  LoadContactSettingsLocked();
}

// The caller holds mutex_. It is not recursive, so the constructor, which already has it, must use
// this variant and not LoadContactSettings. A missing list leaves the records as they are.
void InputContactController::LoadContactSettingsLocked() {
  const auto contactList = SystemSettingXmlManager::GetInstance()->GetContactList();
  if (!contactList) return;
  for (const auto& contact : contactList->GetInputContacts()) {
    if (!contact) continue;
    const int no = contact->GetNo();
    if (no < 1 || no > kContactCount) continue;
    Contact& record = contacts_[no - 1];
    record.number = no;
    // An `effective` value of 0 means the contact is reported.
    record.report = !contact->IsEffective() && (no - 1) != kNeverReportedIndex;
  }
}

void InputContactController::SetInitialContactState(uint32_t state) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The relay states are not touched: a relay contact that is already on reads as -1 until it
  // first switches.
  contact_state_ = state & kContactMask;
}

uint32_t InputContactController::GetContactState() {
  std::lock_guard<std::mutex> lock(mutex_);
  return contact_state_;
}

int InputContactController::GetRelayState(int kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = relay_states_.find(kind);
  return it == relay_states_.end() ? kRelayUnknown : it->second;
}

int InputContactController::GetRelayContact(int kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  switch (kind) {
    case kRelayOvgr:
      return ovgr_contact_;
    case kRelayRpr:
      return rpr_contact_;
    case kRelayUpr:
      return upr_contact_;
    default:
      return -1;
  }
}

std::string InputContactController::GetErrorCode(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  return GetErrorCodeLocked(index);
}

std::string InputContactController::GetErrorCodeLocked(int index) const {
  std::string code;
  if (index == ovgr_contact_) {
    code = "1";
  } else if (index == rpr_contact_) {
    code = "2";
  } else if (index == upr_contact_) {
    code = "3";
  }
  VELK_LOG_D(kTag, " GetErrorCode index:" + std::to_string(index) + ", errCd:" + code + ", ovgr:" +
                       std::to_string(ovgr_contact_) + ", rpr:" + std::to_string(rpr_contact_) +
                       ", upr:" + std::to_string(upr_contact_));
  return code;
}

// Call with the lock held and with contact_state_ still at the earlier state; if the new state
// were stored first, no switch would be seen.
void InputContactController::CheckSwitchState(int kind, uint32_t state, bool* reverseFlow) {
  const char* name = CheckName(kind);
  VELK_LOG_D(kTag, std::string(name) + "CHKLOG contact:" + std::to_string(state));
  const int contact = kind == kRelayOvgr  ? ovgr_contact_
                      : kind == kRelayRpr ? rpr_contact_
                                          : upr_contact_;
  // An unassigned relay must stop here, since a shift by a negative count is undefined.
  if (contact < 0) return;
  const uint32_t bit = 1u << contact;
  if ((state & bit) == (contact_state_ & bit)) return;
  const bool on = (state & bit) != 0;
  VELK_LOG_D(kTag, std::string(name) + "In " + RelayName(kind) + (on ? ". ON Num:" : ". OFF Num:") +
                       std::to_string(contact + 1));
  relay_states_[kind] = on ? 1 : 0;
  // An UPR contact that opens means power flows back to the grid.
  if (kind == kRelayUpr && !on && reverseFlow != nullptr) *reverseFlow = true;
}

// Contact index 2 has bit 2 for on and bit 18 for off. The union loses the order of the words, so
// a contact that switched both ways gets both updates with the same time, on before off.
void InputContactController::UpdateContactStatus(const std::vector<int>& configured,
                                                 uint32_t unionOfWords) {
  if (configured.empty() || unionOfWords == 0) return;
  const TimeStamp now;
  ContactInputStatusDatabase* store = ContactInputStatusDatabase::GetInstance();
  for (int index : configured) {
    if (unionOfWords & (1u << index)) store->UpdateInfo(index + 1, now, true);
    if (unionOfWords & (1u << (index + 16))) store->UpdateInfo(index + 1, now, false);
  }
}

void InputContactController::NotifyInputContactChange(const std::vector<uint32_t>& words,
                                                      DiDoController* controller) {
  std::vector<std::shared_ptr<InputContactResult>> results;
  std::vector<std::pair<int, bool>> relayChanges;
  std::vector<int> configured;
  uint32_t unionOfWords = 0;
  bool reverseFlow = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t before = contact_state_;
    const std::map<int, int> relaysBefore = relay_states_;
    uint32_t state = before;
    for (uint32_t word : words) {
      state = Apply(state, word);
      unionOfWords |= word;
      // The UPR contact is followed word by word: an opening between two words of one entry
      // still counts as a reverse flow.
      CheckUprSwitchState(state, &reverseFlow);
      // A zero word switches no contact but counts as a reverse flow by itself, even with no UPR
      // contact assigned.
      if (word == 0) reverseFlow = true;
      VELK_LOG_V(kTag, "NotifyInputContactChange:" + Hex(state) +
                           " backward:" + (reverseFlow ? "1" : "0"));
      // Moved along with each word, so that the next UPR check compares with the word before it.
      contact_state_ = state;
    }
    // Back to the state at entry, so that OVGR and RPR are compared over the whole entry. Example:
    // contact 1 is on and the words are 0x00010000 and 0x00000001. The state ends at 0x0001 again,
    // so no contact change is reported, though the store gets both switches if the contact is
    // configured. If it carries UPR, the first word has set reverseFlow.
    contact_state_ = before;

    for (int index = 0; index < kContactCount; ++index) {
      const Contact& contact = contacts_[index];
      if (contact.number < 0) continue;
      configured.push_back(index);
      const uint32_t bit = 1u << index;
      if (!contact.report || ((before ^ state) & bit) == 0) continue;
      results.push_back(std::make_shared<InputContactResult>(contact.number, (state & bit) != 0,
                                                             GetErrorCodeLocked(index)));
    }

    CheckOvgrSwitchState(state);
    CheckRprSwitchState(state);
    for (int kind : kRelayKinds) {
      const int now = relay_states_[kind];
      // An UPR that closes and opens again within one entry ends at 0. If it also began at 0, no
      // relay change is passed on and reverseFlow alone carries the event.
      if (now != relaysBefore.at(kind)) relayChanges.emplace_back(kind, now == 1);
    }
    contact_state_ = state;
  }

  // The stores, the error manager and the controls are reached without the lock, so that none
  // of them can wait on a settings reload that waits on this entry.
  UpdateContactStatus(configured, unionOfWords);
  // Without a controller the state, the relays and the store have still moved; only the reports
  // are dropped.
  if (controller == nullptr) return;
  if (!results.empty()) controller->ReportContactChanges(results);
  for (const auto& [kind, on] : relayChanges) controller->OvgrUprRprContactInputChanged(on, kind);
  // The relay changes above go out in any mode; this signal alone depends on digital mode.
  if (reverseFlow && SelfConsumptionControl::GetInstance()->IsDigitalMode()) {
    controller->DetectBackwardProc();
  }
}

}  // namespace velk
