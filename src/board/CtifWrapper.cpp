/*
 * Arms and clears RS485 stop frames through a C contact library and passes contact state and
 * change calls on to it. The trigger mask is worked out from the settings at construction and then
 * kept, so arming does not read the settings again. The mutex covers the stop frame calls and that
 * mask; the plain contact calls go straight to the library and touch no member. CheckLibrary
 * stands apart: it loads a library by name and needs no instance.
 */
#include "board/CtifWrapper.h"

#include <dlfcn.h>

#include <string>

#include "core/LoggerLog.h"
#include "ctif.h"
#include "settings/LoggerSettingXmlManager.h"

namespace velk {

VELK_SINGLETON_DEFINE(CtifWrapper)

namespace {

const char* const kTag = CtifWrapper::kLogTag;
// The library check logs under the daemon top's tag, as it always did.
const char kCheckTag[] = "LMgr";
const char kCtifLibraryName[] = "libctif.so";
const char kCtifCurrentContactSymbol[] = "ctif_get_current_contact";

std::string ChannelText(int channel) { return "[C" + std::to_string(channel) + "]"; }

int32_t ConfiguredUprContactBits() {
  return CtifWrapper::UprContactBitsFor(
      LoggerSettingXmlManager::GetInstance()->GetUPRInputContactNumber());
}

}  // namespace

// A contact number changed in the settings later has no effect on the mask until ReloadForTest
// runs.
CtifWrapper::CtifWrapper() : upr_contact_bits_(ConfiguredUprContactBits()) {}

CtifWrapper::~CtifWrapper() = default;

int32_t CtifWrapper::UprContactBitsFor(int contactNumber) {
  switch (contactNumber) {
    case 1:
      return 1;
    case 2:
      return 2;
    case 3:
      return 4;
    default:
      return 8;
  }
}

bool CtifWrapper::SetFpgaCommand(int channel, const uint8_t* data, int length) {
  const std::string prefix = ChannelText(channel);
  Poco::Mutex::ScopedLock lock(mutex_);
  // Clearing comes before the frame check, so a call with an invalid frame returns false but
  // leaves the channel without its earlier frames.
  int ret = ctif_485_port_reset_stop_cmd(channel);
  if (ret != 0) {
    LoggerLog::E(kTag, prefix + " ctif_485_port_reset_stop_cmd NG. ret:" + std::to_string(ret));
    return false;
  }
  // The board reads `length` bytes from the frame; an empty or missing frame never reaches it.
  if (data == nullptr || length <= 0) {
    LoggerLog::E(kTag, prefix + " SetFpgaCommand frame invalid. len:" + std::to_string(length));
    return false;
  }
  // Slots are numbered from 1 to 5. The first refusal ends the call, so the trigger below is
  // reached only when all five have the frame.
  for (int slot = 1; slot <= kStopFrameSlots; ++slot) {
    ret = ctif_485_set_unicast(channel, slot, length, data);
    if (ret != 0) {
      LoggerLog::E(kTag, prefix + " ctif_485_set_unicast NG. cnt:" + std::to_string(slot) +
                             " ret:" + std::to_string(ret));
      return false;
    }
  }
  const uint32_t trigger = static_cast<uint32_t>(upr_contact_bits_);
  ret = ctif_485_set_trigger(trigger);
  if (ret != 0) {
    LoggerLog::E(kTag, prefix + " ctif_485_set_trigger NG. no:" + std::to_string(trigger) +
                           " ret:" + std::to_string(ret));
    return false;
  }
  VELK_LOG_V(kTag, prefix + " SetFpgaCommand OK.");
  return true;
}

bool CtifWrapper::ClearFpgaCommand(int channel) {
  const std::string prefix = ChannelText(channel);
  Poco::Mutex::ScopedLock lock(mutex_);
  const int ret = ctif_485_port_reset_stop_cmd(channel);
  if (ret != 0) {
    LoggerLog::E(kTag, prefix + " ctif_485_port_reset_stop_cmd NG. ret:" + std::to_string(ret));
    return false;
  }
  VELK_LOG_V(kTag, prefix + " ClearFpgaCommand OK.");
  return true;
}

bool CtifWrapper::ClearFpgaCommand() {
  Poco::Mutex::ScopedLock lock(mutex_);
  if (ctif_485_all_reset_stop_cmd() != 0) {
    LoggerLog::E(kTag, "ctif_485_all_reset_stop_cmd NG.");
    return false;
  }
  VELK_LOG_V(kTag, "ClearFpgaCommand OK.");
  return true;
}

bool CtifWrapper::GetCurrentContact(int contactNumber) {
  // Keeps the shift below in range: contact 0 would shift by -1, which is undefined.
  if (contactNumber < 1 || contactNumber > kMaxCurrentContact) return false;
  uint32_t mask = 0;
  if (ctif_get_current_contact(&mask) != 0) return false;
  // Contact n is bit n - 1. With a mask of 5, contacts 1 and 3 are on (bits 1 and 4), and contact
  // 2 (bit 2) is off.
  return (mask & (1u << (contactNumber - 1))) != 0;
}

int CtifWrapper::GetCurrentContactBits(uint32_t* bits) { return ctif_get_current_contact(bits); }

int CtifWrapper::SetCallback(ContactCallback callback) { return ctif_set_callback(callback); }

int CtifWrapper::RemoveCallback() { return ctif_remove_callback(); }

int CtifWrapper::Start(int mask) { return ctif_start(mask); }

int CtifWrapper::Stop() { return ctif_stop(); }

int CtifWrapper::ContactSize() { return ctif_contact_size(); }

uint32_t CtifWrapper::GetContact() { return ctif_get_contact(); }

bool CtifWrapper::CheckLibrary(const char* library) {
  // A null name must be replaced, because dlopen takes null for the running program itself and
  // would not load the library. With lazy binding, functions the library cannot resolve do not
  // make the load fail, hence the explicit symbol lookup.
  void* handle = ::dlopen(library ? library : kCtifLibraryName, RTLD_LAZY);
  if (handle == nullptr) {
    LoggerLog::E(kCheckTag, "CheckCtifLibrary Error load ctif lib");
    return false;
  }
  // Only whether the symbol exists is kept, as its address may no longer be valid once the handle
  // is closed.
  const bool found = ::dlsym(handle, kCtifCurrentContactSymbol) != nullptr;
  if (found) {
    VELK_LOG_V(kCheckTag, "CheckCtifLibrary check lib ok.");
  } else {
    LoggerLog::E(kCheckTag, "CheckCtifLibrary ctif_get_current_contact func none.");
  }
  ::dlclose(handle);
  return found;
}

int32_t CtifWrapper::GetUprContactBits() {
  Poco::Mutex::ScopedLock lock(mutex_);
  return upr_contact_bits_;
}

void CtifWrapper::ReloadForTest() {
  // The settings are read before the lock is taken, so the mutex is never held during a call into
  // the settings manager.
  const int32_t bits = ConfiguredUprContactBits();
  Poco::Mutex::ScopedLock lock(mutex_);
  upr_contact_bits_ = bits;
}

}  // namespace velk
