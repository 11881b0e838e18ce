// A request's head as any client may send it, read for the request policy: nothing may crash or
// hang, and every header the reader finds must come from a line of the head.

#include "http/request_policy.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace isoquad::daemon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view head(reinterpret_cast<const char *>(data), size);
  const PolicyHeaders headers = policy_headers(head);
  for (const auto *values :
       {&headers.host, &headers.origin, &headers.content_length, &headers.transfer_encoding}) {
    for (const std::string &value : *values) {
      if (value.size() > head.size() || head.find(value) == std::string_view::npos)
        std::abort();
    }
  }
  for (const AdmittedOrigins admitted : {AdmittedOrigins::App, AdmittedOrigins::AppAndDevelopment}) {
    const HeadVerdict verdict = judge_head(headers, 8090, admitted, 1024);
    if (verdict.refusal && (verdict.refusal->status < 400 || verdict.refusal->message.empty()))
      std::abort();
  }
  return 0;
}
