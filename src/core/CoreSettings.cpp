/*
 * Forwards access to the installed settings object to the InstalledSeam template for this type.
 */
#include "core/CoreSettings.h"

#include "core/InstalledSeam.h"

namespace velk {

CoreSettings& CoreSettings::Get() { return InstalledSeam<CoreSettings>::Get(); }

void CoreSettings::Install(CoreSettings* settings) {
  InstalledSeam<CoreSettings>::Install(settings);
}

}  // namespace velk
