#include "polling/InputContactController.h"

#include <cstdio>

#include "core/HexUtil.h"
#include "core/LoggerLog.h"
#include "core/TimeStamp.h"
#include "polling/DiDoController.h"
#include "polling/InputContactResult.h"
#include "settings/LoggerSettingXmlManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "storage/ContactInputStatusDatabase.h"

namespace velk {

namespace {

const char kTag[] = "InCtCtl";
constexpr int kNeverReportedIndex = 15;  // contact 16

// Applies one change word to a contact state.
uint32_t Apply(uint32_t state, uint32_t word) { return (state | (word & 0xFFFFu)) & ~(word >> 16); }

std::string Hex(uint32_t value) { return HexUtil::Code(value, 8, false); }

}  // namespace

InputContactController::InputContactController() {
  std::lock_guard<std::mutex> lock(mutex_);
  LoadContactSettingsLocked();
  LoggerSettingXmlManager* settings = LoggerSettingXmlManager::GetInstance();
  ovgr_contact_ = settings->GetOVGRInputContactNumber() - 1;
  upr_contact_ = settings->GetUPRInputContactNumber() - 1;
  rpr_contact_ = settings->GetRPRInputContactNumber() - 1;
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

uint32_t InputContactController::GetContactState() {
  std::lock_guard<std::mutex> lock(mutex_);
  return contact_state_;
}

std::string InputContactController::GetErrorCode(int index) {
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

void InputContactController::UpdateContactStatus(uint32_t unionOfWords) {
  const TimeStamp now;
  ContactInputStatusDatabase* store = ContactInputStatusDatabase::GetInstance();
  for (int index = 0; index < kContactCount; ++index) {
    if (contacts_[index].number < 0) continue;
    if (unionOfWords & (1u << index)) store->UpdateInfo(index + 1, now, true);
    if (unionOfWords & (1u << (index + 16))) store->UpdateInfo(index + 1, now, false);
  }
}

void InputContactController::NotifyInputContactChange(const std::vector<uint32_t>& words,
                                                      DiDoController* controller) {
  std::vector<std::shared_ptr<InputContactResult>> results;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t before = contact_state_;
    uint32_t state = before;
    uint32_t unionOfWords = 0;
    for (uint32_t word : words) {
      state = Apply(state, word);
      unionOfWords |= word;
      VELK_LOG_V(kTag, "NotifyInputContactChange:" + Hex(state));
    }
    UpdateContactStatus(unionOfWords);
    for (int index = 0; index < kContactCount; ++index) {
      const Contact& contact = contacts_[index];
      const uint32_t bit = 1u << index;
      if (contact.number < 0 || !contact.report || ((before ^ state) & bit) == 0) continue;
      results.push_back(std::make_shared<InputContactResult>(contact.number, (state & bit) != 0,
                                                             GetErrorCode(index)));
    }
    contact_state_ = state;
  }
  if (!results.empty() && controller != nullptr) controller->ReportContactChanges(results);
}

}  // namespace velk
