// known_hosts.json as found on disk: what the reader accepts must be written back and read again
// to the same map. The text itself may differ between maps of the same entries: members follow
// the map's iteration order.
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "store/catalogue_json.hpp"

using qv::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto hosts = qv::parse_known_hosts_file(text);
  if (!hosts) {
    check(!hosts.error().source_text().empty(), "a refused known hosts file has no reason");
    return 0;
  }
  auto written = qv::known_hosts_file_text(*hosts);
  check(written.ok(), "host keys that were read cannot be written");
  auto again = qv::parse_known_hosts_file(*written);
  check(again.ok(), "a written known hosts file cannot be read");
  check(*again == *hosts, "a written known hosts file reads back differently");
  return 0;
}
