#pragma once

#include <Poco/Mutex.h>

#include <cstdint>

#include "core/Singleton.h"

namespace velk {

// The contact-input board library (libctif) as the daemon uses it: the RS485 stop frames armed
// with the UPR contact as trigger, and the current state of the contacts.
class CtifWrapper {
  VELK_SINGLETON_DECLARE(CtifWrapper)

 public:
  static constexpr const char* kLogTag = "CtifW";
  static constexpr int kStopFrameSlots = 5;
  static constexpr int kMaxCurrentContact = 4;

  virtual ~CtifWrapper();

  // The contact mask for a UPR contact number: 1 gives 1, 2 gives 2, 3 gives 4, any other 8.
  static int32_t UprContactBitsFor(int contactNumber);

  // Arms the stop frames of an RS485 channel: the frame in every slot, the UPR contact as
  // trigger.
  bool SetFpgaCommand(int channel, const uint8_t* data, int length);
  // Disarms every channel.
  bool ClearFpgaCommand();
  // Disarms one channel; the frames of the other channels stay armed.
  bool ClearFpgaCommand(int channel);
  // Whether contact 1..4 is on; false for any other number and when the library fails.
  bool GetCurrentContact(int contactNumber);

  // The current state of all contacts as a bit mask; the library's return (0 on success).
  int GetCurrentContactBits(uint32_t* bits);

  // ---- Contact changes, as the contact controller follows them ----
  // No lock: the library serialises these itself, and its callback may come at any time.
  using ContactCallback = void (*)(int value);
  int SetCallback(ContactCallback callback);
  int RemoveCallback();
  int Start(int mask);
  int Stop();
  // The number of change words waiting, and the oldest of them (0 when none waits).
  int ContactSize();
  uint32_t GetContact();

  // True when the contact library can be loaded and has ctif_get_current_contact (an older
  // library lacks it). `library` names the file to load; the daemon uses the default.
  static bool CheckLibrary(const char* library = nullptr);

  int32_t GetUprContactBits();
  // Takes the UPR contact number from LoggerSetting.xml again, as at construction.
  void ReloadForTest();

 private:
  CtifWrapper();

  int32_t upr_contact_bits_;
  Poco::Mutex mutex_;
};

}  // namespace velk
