#pragma once
// Whole small files between the page and a server, as base64 inside the JSON.
#include <cstdint>
#include <optional>
#include <string>

#include "lib/app_error.hpp"
#include "lib/json.hpp"
#include "ssh/ssh_state.hpp"

namespace qv {

constexpr uint64_t kDefaultReadCap = 5242880;

struct SftpReadResult {
  std::string data;  // base64
  uint64_t size = 0;
  bool truncated = false;
};
Json sftp_read_result_json(const SftpReadResult& r);

Result<SftpReadResult> sftp_read(SshState& state, const std::string& conn_id,
                                 const std::string& path, std::optional<uint64_t> max_bytes);
Status sftp_write(SshState& state, const std::string& conn_id, const std::string& path,
                  const std::string& data_base64);

}  // namespace qv
