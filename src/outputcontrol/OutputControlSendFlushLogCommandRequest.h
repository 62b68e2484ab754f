#pragma once

#include <string>

#include "core/Singleton.h"

namespace velk {

// Asks the output-control daemon to flush its logs (before its log files are listed) and
// words a failure for the operator.
class OutputControlSendFlushLogCommandRequest {
  VELK_SINGLETON_DECLARE(OutputControlSendFlushLogCommandRequest)

 public:
  virtual ~OutputControlSendFlushLogCommandRequest();

  // True when the daemon confirmed the flush; otherwise false with `errorText` set
  // ("velkocd null response." or "velkocd error. result:R:D:MESSAGE").
  bool Execute(std::string& errorText);

 private:
  OutputControlSendFlushLogCommandRequest();
};

}  // namespace velk
