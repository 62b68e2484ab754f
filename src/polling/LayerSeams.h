#pragma once

namespace velk {

// Installs what the lower folders call upward through interfaces declared below them: the
// controls' ChannelDoor (LoggingManager), the summaries' SummaryListener (PlantSummaryListener)
// and the settings editors' SettingsPublisher (ServerSettingsPublisher); and it registers the
// controls' value sinks that the device controllers feed. app/ calls it at start,
// before anything else runs; the test programs call it too, so a suite of a lower folder sees the
// daemon's wiring. Idempotent.
void InstallLayerSeams();

}  // namespace velk
