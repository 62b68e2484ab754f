#pragma once

namespace velk {

// At the start of measurement the stored contact states may differ from the contacts (they
// changed while the daemon was down): each stored contact whose last on/off event disagrees with
// the board gets a new event at the current time.
class ContactInputReconciler {
 public:
  // Poco exceptions of the database pass through to the caller.
  static void Reconcile();
};

}  // namespace velk
