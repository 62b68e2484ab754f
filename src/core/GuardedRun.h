#pragma once

#include <Poco/Exception.h>

#include <exception>
#include <string>

#include "core/LoggerLog.h"

namespace velk {

// Runs `fn` and catches whatever escapes it: a worker, timer callback or handler must report
// the failure and go on, never end its thread or the process. `report` gets the exception's
// text (Poco's display text, or what()), or null for an exception of unknown type. Returns
// false when something was caught.
template <class Fn, class Report>
bool GuardedCall(Fn&& fn, Report&& report) {
  try {
    fn();
    return true;
  } catch (const Poco::Exception& e) {
    const std::string text = e.displayText();
    report(&text);
  } catch (const std::exception& e) {
    const std::string text = e.what();
    report(&text);
  } catch (...) {
    report(static_cast<const std::string*>(nullptr));
  }
  return false;
}

// GuardedCall that logs "<what> err. [<text>]" (or "<what> err." for an exception of unknown
// type) at level E under `tag`.
template <class Fn>
bool GuardedRun(const std::string& tag, const std::string& what, Fn&& fn) {
  return GuardedCall(fn, [&tag, &what](const std::string* text) {
    LoggerLog::E(tag, text != nullptr ? what + " err. [" + *text + "]" : what + " err.");
  });
}

}  // namespace velk
