// Feeds arbitrary server replies to the reply judgement and the response-data lookup.

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/SendRequestResult.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);
  velk::SendRequestResult result(velk::SendRequestResult::kStatusReplied, reply);
  (void)result.IsSuccess();
  (void)result.GetResponseData();
  (void)result.GetResponseData("/x");
  return 0;
}
