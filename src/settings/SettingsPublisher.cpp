/*
 * Routes both static calls to the InstalledSeam slot for this type, keeping no pointer here.
 */
#include "settings/SettingsPublisher.h"

#include "core/InstalledSeam.h"

namespace velk {

SettingsPublisher& SettingsPublisher::Get() { return InstalledSeam<SettingsPublisher>::Get(); }

void SettingsPublisher::Install(SettingsPublisher* publisher) {
  InstalledSeam<SettingsPublisher>::Install(publisher);
}

}  // namespace velk
