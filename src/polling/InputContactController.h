#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devicedef/DeviceOperationInterface.h"
#include "server/ErrorInformationInterface.h"

namespace velk {

class DiDoController;
class InputContactResult;

// Keeps the state of the board's 16 contact inputs, applies the change words the contact
// library reports, keeps the contact status store up to date, reports every change of a
// contact that the settings mark for reporting and follows the three protective relays (OVGR,
// RPR, UPR) wired to contacts. As a device it answers the engine and the error manager with
// their defaults.
class InputContactController : public DeviceOperationInterface, public ErrorInformationInterface {
 public:
  static constexpr int kContactCount = 16;
  // Relay kinds; each is also the relay's error code and its event type in the history.
  static constexpr int kRelayOvgr = 1;
  static constexpr int kRelayRpr = 2;
  static constexpr int kRelayUpr = 3;
  // A relay state not seen yet.
  static constexpr int kRelayUnknown = -1;

  InputContactController();
  ~InputContactController() override;
  InputContactController(const InputContactController&) = delete;
  InputContactController& operator=(const InputContactController&) = delete;

  // Re-reads the contact list of SystemSetting.xml.
  void LoadContactSettings();
  // Applies one queue entry of change words (low half: contacts turned on, high half: turned
  // off), updates the status store, reports the changes and the relay changes through the
  // controller (which may be null: then only the state moves).
  void NotifyInputContactChange(const std::vector<uint32_t>& words, DiDoController* controller);
  // The relay code of a contact index: "1" OVGR, "2" RPR, "3" UPR, else "".
  std::string GetErrorCode(int index);

  // The contacts as the board has them when following starts (bit i: contact i+1 on), so that
  // a contact already on is not taken for a change and its later switch-off is seen.
  void SetInitialContactState(uint32_t state);
  uint32_t GetContactState();
  // -1 not seen yet, 0 off, 1 on; -1 for an unknown kind.
  int GetRelayState(int kind);
  // The contact index of a relay kind, -1 for none.
  int GetRelayContact(int kind);

 private:
  struct Contact {
    int number = -1;
    bool report = false;
  };
  void LoadContactSettingsLocked();
  // Compares the relay's bit in `state` with the current contact state and records a switch;
  // an UPR that opens sets `reverseFlow`.
  void CheckSwitchState(int kind, uint32_t state, bool* reverseFlow);
  void CheckOvgrSwitchState(uint32_t state) { CheckSwitchState(kRelayOvgr, state, nullptr); }
  void CheckUprSwitchState(uint32_t state, bool* reverseFlow) {
    CheckSwitchState(kRelayUpr, state, reverseFlow);
  }
  void CheckRprSwitchState(uint32_t state) { CheckSwitchState(kRelayRpr, state, nullptr); }
  std::string GetErrorCodeLocked(int index) const;
  void UpdateContactStatus(const std::vector<int>& configured, uint32_t unionOfWords);

  // Guards everything below: the settings reload (main thread) and the data tick (timer
  // thread) both touch the contact records.
  std::mutex mutex_;
  Contact contacts_[kContactCount];
  uint32_t contact_state_ = 0;
  std::map<int, int> relay_states_;
  int ovgr_contact_ = -1;
  int upr_contact_ = -1;
  int rpr_contact_ = -1;
};

}  // namespace velk
