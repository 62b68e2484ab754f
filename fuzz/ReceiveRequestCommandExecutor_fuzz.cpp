// Feeds arbitrary bytes to the command executor's request parsing and dispatch. The commands
// themselves are not run: they act on the machine (scripts, restarts, transfers).
#include <Poco/Exception.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "commands/ReceiveRequestCommandExecutor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string reply;
  try {
    const velk::ReceiveRequestCommandExecutor::ParsedRequest request =
        velk::ReceiveRequestCommandExecutor::ParseRequest(text);
    if (request.valid) {
      auto command = velk::ReceiveRequestCommandExecutor::CreateCommand(
          request.id, request.command_name, request.request_data);
      if (command == nullptr) __builtin_trap();
      (void)command->GetParameters();
    }
  } catch (const Poco::Exception& e) {
    reply = velk::ReceiveRequestCommandExecutor::FailureText("400", e.displayText());
  } catch (const std::exception& e) {
    reply = velk::ReceiveRequestCommandExecutor::FailureText("500", e.what());
  }
  return 0;
}
