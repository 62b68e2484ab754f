/*
 * Supplies the default request handling and forwards installation to InstalledSeam.
 */
#include "core/DaemonServices.h"

#include "core/InstalledSeam.h"
#include "core/Request.h"

namespace velk {

void DaemonServices::EnqueueRequest(Request* request) {
  // Ownership came with the call, so dropping the request means releasing that reference.
  if (request != nullptr) request->release();
}

DaemonServices& DaemonServices::Get() { return InstalledSeam<DaemonServices>::Get(); }

void DaemonServices::Install(DaemonServices* services) {
  InstalledSeam<DaemonServices>::Install(services);
}

}  // namespace velk
