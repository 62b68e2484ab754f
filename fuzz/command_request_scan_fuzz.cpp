// Feeds arbitrary bytes to the one-pass reading of command requests and checks it against the
// DOM reading: a request that needs no DOM must read alike both ways, and its direct failure
// reply must be the message classes' text. The commands themselves are not run.
#include <Poco/Exception.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "commands/ReceiveRequestCommand.h"
#include "commands/ReceiveRequestCommandExecutor.h"

using velk::ReceiveRequestCommandExecutor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ReceiveRequestCommandExecutor::ScannedRequest scanned;
  try {
    scanned = ReceiveRequestCommandExecutor::ScanRequest(text);
  } catch (const Poco::Exception&) {
    // The DOM reading must refuse the text as well.
    try {
      (void)ReceiveRequestCommandExecutor::ParseRequest(text);
    } catch (const Poco::Exception&) {
      return 0;
    }
    __builtin_trap();
  }
  if (scanned.needs_document) return 0;
  const ReceiveRequestCommandExecutor::ParsedRequest parsed =
      ReceiveRequestCommandExecutor::ParseRequest(text);
  if (parsed.valid != scanned.valid) __builtin_trap();
  if (!scanned.valid) return 0;
  if (parsed.id != scanned.id || parsed.command_name != scanned.command_name) __builtin_trap();
  try {
    velk::FailedRequestCommand command(
        scanned.id, std::make_shared<velk::CommandDetailElement>("400", scanned.command_name));
    if (ReceiveRequestCommandExecutor::FailureReplyText(scanned.id, "400", scanned.command_name) !=
        command.Execute()->ToString()) {
      __builtin_trap();
    }
  } catch (const std::exception&) {
    // Both ways write through Poco's XML writer; a writer failure is not a difference.
  }
  return 0;
}
