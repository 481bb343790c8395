/*
 * Reads and writes whole remote files held in memory, with base64 as the form the caller sees. A
 * read stops at a byte cap and tells whether the file was larger; a write replaces the file's
 * content. Each call gets its connection and session anew from the connection id.
 */
#include "ssh/sftp/read_write.hpp"

#include "lib/base64.hpp"
#include "ssh/registry.hpp"
#include "ssh/sftp/sftp_file.hpp"
#include "ssh/sftp/sftp_slot.hpp"

namespace qv {

Json sftp_read_result_json(const SftpReadResult& r) {
  Json j = Json::object();
  j["data"] = r.data;
  j["size"] = r.size;
  j["truncated"] = r.truncated;
  return j;
}

Result<SftpReadResult> sftp_read(SshState& state, const std::string& conn_id,
                                 const std::string& path, std::optional<uint64_t> max_bytes) {
  uint64_t cap = max_bytes.value_or(kDefaultReadCap);
  QV_TRY(auto conn, get_connection(state, conn_id));
  QV_TRY(auto session, open_sftp_session(*conn));
  QV_TRY(sftp::FileAttrs attrs, session->stat(path));
  // A FIFO or device would block the server's sftp process, and every file operation of the
  // connection with it.
  if (attrs.permissions && !attrs.is_regular() && !attrs.is_dir())
    return AppError::sftp("Not a regular file");
  QV_TRY(std::string handle, session->open(path, sftp::kOpenRead));
  SftpFileReader reader(session, handle, cap, attrs.size);
  std::string buf;
  std::string chunk(256 * 1024, '\0');
  while (buf.size() < cap) {
    // A read may return less than asked, so the loop runs until the cap or a zero. With a cap of
    // 300000 the first request is for 262144 bytes and, if filled, the next for 37856.
    QV_TRY(size_t n, reader.read(chunk.data(), std::min<uint64_t>(chunk.size(), cap - buf.size())));
    if (n == 0) break;
    buf.append(chunk.data(), n);
  }
  (void)reader.close();
  SftpReadResult r;
  r.size = attrs.size.value_or(0);
  // Judged by the size from stat: 6000000 bytes under the default cap give 5242880 and true. An
  // unknown size counts as 0 and gives false.
  r.truncated = r.size > buf.size();
  r.data = base64_encode(buf);
  return r;
}

Status sftp_write(SshState& state, const std::string& conn_id, const std::string& path,
                  const std::string& data_base64) {
  // Decoding comes before the open, which truncates, so malformed input leaves the remote file
  // untouched.
  if (auto fault = base64_fault(data_base64)) return AppError::msg("Invalid data: " + *fault);
  auto bytes = base64_decode(data_base64);
  if (!bytes) return AppError::msg("Invalid data: Invalid symbol");
  QV_TRY(auto conn, get_connection(state, conn_id));
  QV_TRY(auto session, open_sftp_session(*conn));
  QV_TRY(std::string handle,
         session->open(path, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate));
  SftpFileWriter writer(session, handle);
  QV_CHECK(writer.write({reinterpret_cast<const char*>(bytes->data()), bytes->size()}));
  return writer.close();
}

}  // namespace qv
