// Requests as any client may send them, arriving in pieces of any size: framing must never crash
// or hang, a complete request must lie within the bytes received, and framing the same bytes in
// pieces must find the same head and body as framing them at once (the connection loop frames
// each request as its bytes come).

#include "http/request_head.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace isoquad::daemon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1)
    return 0;
  // The first byte says where the pieces are cut.
  const std::size_t step = 1 + data[0] % 16;
  const std::string_view bytes(reinterpret_cast<const char *>(data + 1), size - 1);
  constexpr std::size_t HEAD_LIMIT = 512;
  constexpr std::size_t BODY_LIMIT = 256;

  const Framing whole = frame_request(bytes, HEAD_LIMIT, BODY_LIMIT);
  if (whole.head_length > bytes.size() || whole.head_length > HEAD_LIMIT)
    std::abort();
  if (whole.state == Framing::State::Complete) {
    if (whole.head_length == 0 || whole.head_length + whole.body_length > bytes.size() ||
        whole.body_length > BODY_LIMIT)
      std::abort();
    const RequestHead head = parse_head(bytes.substr(0, whole.head_length));
    for (const HeadLine &line : head.headers) {
      if (line.name.data() < bytes.data() ||
          line.value.data() + line.value.size() > bytes.data() + bytes.size())
        std::abort();
    }
    (void)query_value(head.target, "key");
  }
  if (whole.state == Framing::State::Refused && (!whole.refusal || whole.refusal->status < 400))
    std::abort();

  std::size_t scanned = 0;
  for (std::size_t length = 0; length <= bytes.size(); length += step) {
    const Framing part = frame_request(bytes.substr(0, length), HEAD_LIMIT, BODY_LIMIT, scanned);
    if (part.state == Framing::State::Incomplete) {
      scanned = part.head_length > 0 ? 0 : length;
      continue;
    }
    // Once decided, the decision is the one the whole bytes give.
    if (part.state != whole.state || part.head_length != whole.head_length ||
        (part.state == Framing::State::Complete && part.body_length != whole.body_length))
      std::abort();
    break;
  }
  return 0;
}
