/*
 * Routes the listener's lookup and replacement through InstalledSeam, which holds the current
 * instance.
 */
#include "server/SummaryListener.h"

#include "core/InstalledSeam.h"

namespace velk {

SummaryListener& SummaryListener::Get() { return InstalledSeam<SummaryListener>::Get(); }

void SummaryListener::Install(SummaryListener* listener) {
  InstalledSeam<SummaryListener>::Install(listener);
}

}  // namespace velk
