#pragma once

#include <Poco/Exception.h>

#include <exception>
#include <string>

#include "core/LoggerLog.h"

namespace velk {

// Runs `fn` and catches whatever escapes it: a worker, timer callback or handler must log the
// failure under its tag and go on, never end its thread or the process. Logs
// "<what> err. [<text>]" (or "<what> err." for an exception of unknown type) at level E.
// Returns false when something was caught.
template <class Fn>
bool GuardedRun(const std::string& tag, const std::string& what, Fn&& fn) {
  try {
    fn();
    return true;
  } catch (const Poco::Exception& e) {
    LoggerLog::E(tag, what + " err. [" + e.displayText() + "]");
  } catch (const std::exception& e) {
    LoggerLog::E(tag, what + " err. [" + e.what() + "]");
  } catch (...) {
    LoggerLog::E(tag, what + " err.");
  }
  return false;
}

}  // namespace velk
