// servers.json as found on disk, and the same text read as the page's servers_save input: what
// the reader accepts must be written back, read again to the same profiles, and written again
// to the same text.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "store/catalogue_json.hpp"

namespace {

using qv::fuzz::check;

void check_round_trip(std::string_view text) {
  auto servers = qv::parse_servers_file(text);
  if (!servers) {
    check(!servers.error().source_text().empty(), "a refused servers file has no reason");
    return;
  }
  auto written = qv::servers_file_text(*servers);
  check(written.ok(), "profiles that were read cannot be written");
  auto again = qv::parse_servers_file(*written);
  check(again.ok(), "a written servers file cannot be read");
  check(*again == *servers, "a written servers file reads back differently");
  auto rewritten = qv::servers_file_text(*again);
  check(rewritten.ok() && *rewritten == *written, "writing the same profiles twice differs");
  for (const qv::ServerProfile& p : *servers) {
    check(qv::serialize_server_profile(p).ok(), "a profile that was read cannot be serialised");
    (void)qv::server_profile_json(p).dump();
  }
}

void check_server_input(std::string_view text) {
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return;
  if (doc.is_array()) {
    for (const auto& record : doc) (void)qv::parse_server_input(record);
  } else {
    (void)qv::parse_server_input(doc);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_round_trip(text);
  check_server_input(text);
  return 0;
}
