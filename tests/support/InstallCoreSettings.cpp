// Every test program reads the foundation's settings from the settings files, as the daemon does
// once its top has started. (An object library: this file is linked into every test program.)
#include "settings/SettingsForCore.h"

namespace velk::test {
namespace {

const bool kCoreSettingsInstalled = [] {
  SettingsForCore::Install();
  return true;
}();

}  // namespace
}  // namespace velk::test
