// Every body decoder of the HTTP interface on arbitrary bytes: none may crash, hang or leak,
// and whatever a decoder accepts must encode and decode again to the same record.

#include "http/request_bodies.hpp"
#include "model/records_json.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace isoquad::daemon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char *>(data), size);
  (void)parse_json_body(body);
  (void)parse_capture_fields(body);
  (void)parse_settings_patch(body);
  (void)parse_connection_host(body);
  (void)parse_recall_request(body);
  (void)parse_stored_recall_options(body);

  if (auto fields = parse_preset_fields(body)) {
    auto again = super_source_from_json(
        super_source_json(fields->super_source_id, fields->super_source, fields->look), "superSource");
    if (!again || again->id != fields->super_source_id || again->boxes != fields->super_source ||
        again->look != fields->look)
      std::abort();
  }
  if (auto library = parse_preset_library(body)) {
    for (const PresetRecord &record : *library) {
      auto again = preset_record_from_json(to_json(record), "record");
      if (!again || again->id != record.id || again->super_source != record.super_source ||
          again->super_source_id != record.super_source_id || again->look != record.look ||
          again->motion != record.motion)
        std::abort();
      (void)summary_json(record).dump();
    }
  }
  return 0;
}
