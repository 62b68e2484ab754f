#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velk {

class DiDoController;
class InputContactResult;

// Keeps the state of the board's 16 contact inputs, applies the change words the contact
// library reports, keeps the contact status store up to date and reports every change of a
// contact that the settings mark for reporting.
class InputContactController {
 public:
  static constexpr int kContactCount = 16;

  InputContactController();
  virtual ~InputContactController();
  InputContactController(const InputContactController&) = delete;
  InputContactController& operator=(const InputContactController&) = delete;

  // Re-reads the contact list of SystemSetting.xml.
  void LoadContactSettings();
  // Applies one queue entry of change words (low half: contacts turned on, high half: turned
  // off), records the switches and reports the changes through the controller.
  void NotifyInputContactChange(const std::vector<uint32_t>& words, DiDoController* controller);
  // The relay code of a contact index: "1" OVGR, "2" RPR, "3" UPR, else "".
  std::string GetErrorCode(int index);

  uint32_t GetContactState();

 private:
  struct Contact {
    int number = -1;
    bool report = false;
  };

  void LoadContactSettingsLocked();
  void UpdateContactStatus(uint32_t unionOfWords);

  // Guards everything below: the settings reload (main thread) and the data tick (timer
  // thread) both touch the contact records.
  std::mutex mutex_;
  Contact contacts_[kContactCount];
  uint32_t contact_state_ = 0;
  int ovgr_contact_ = -1;
  int upr_contact_ = -1;
  int rpr_contact_ = -1;
};

}  // namespace velk
