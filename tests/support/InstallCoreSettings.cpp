// Every test program reads the foundation's settings from the settings files and has the seams
// of the lower folders installed, as the daemon does once its top has started. (An object
// library: this file is linked into every test program.)
#include "polling/LayerSeams.h"
#include "settings/SettingsForCore.h"

namespace velk::test {
namespace {

const bool kCoreSettingsInstalled = [] {
  SettingsForCore::Install();
  InstallLayerSeams();
  return true;
}();

}  // namespace
}  // namespace velk::test
