// Serves the core's connection, port test, command, job and SFTP functions over JSON lines, so
// that tests of the administration scripts run them through exactly the code the app uses.
//
// Standard input, one request per line:  {"id": N, "op": "...", ...arguments}
// Standard output, one message per line: {"id": N, "ok": true, "value": ...}
//                                        {"id": N, "ok": false, "error": "display text"}
//                                        {"id": N, "chunk": "base64"}   (execStream output)
//                                        {"id": N, "progress": {...}}   (transfer progress)
// Requests run at once, each on its own thread, so a running job can be cancelled.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/base64.hpp"
#include "lib/json.hpp"
#include "lib/wire_path.hpp"
#include "ssh/connect.hpp"
#include "ssh/exec_stream.hpp"
#include "ssh/port_test.hpp"
#include "ssh/registry.hpp"
#include "ssh/remote_command.hpp"
#include "ssh/sftp/copy_between.hpp"
#include "ssh/sftp/download.hpp"
#include "ssh/sftp/read_write.hpp"
#include "ssh/sftp/upload.hpp"
#include "store/server_store.hpp"

namespace qv {
namespace {

class Remote {
 public:
  explicit Remote(std::filesystem::path dir)
      : store_(std::move(dir), std::vector<ServerProfile>{}, KnownHosts{}) {}

  void send(const Json& msg) {
    std::lock_guard lock(out_m_);
    std::string line = msg.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

  void handle(const Json& req) {
    const Json id = req.value("id", Json(nullptr));
    Result<Json> r = run(req, id);
    if (r.ok())
      send(Json{{"id", id}, {"ok", true}, {"value", *r}});
    else
      send(Json{{"id", id}, {"ok", false}, {"error", r.error().display()}});
  }

 private:
  static std::string text(const Json& req, const char* key) {
    return req.value(key, std::string());
  }

  // A remote path in either of the page's forms; an unreadable one reads as "" and fails there.
  static std::string path(const Json& req, const char* key) {
    auto it = req.find(key);
    return it == req.end() ? std::string() : wire_path(*it).value_or(std::string());
  }

  Result<Json> run(const Json& req, const Json& id) {
    const std::string op = text(req, "op");
    if (op == "server") {
      ServerInput in;
      in.name = text(req, "name");
      in.host = text(req, "host");
      in.port = req.value("port", uint16_t{22});
      in.username = text(req, "user");
      in.auth_method = AuthMethod::Key;
      in.key_path = text(req, "key");
      if (req.contains("sudoPassword")) in.sudo_password = text(req, "sudoPassword");
      QV_TRY(ServerProfile p, store_.upsert_server(in));
      return Json(p.id);
    }
    if (op == "trust") {
      QV_CHECK(store_.trust_host(text(req, "host"), req.value("port", uint16_t{22}),
                                 text(req, "fingerprint")));
      return Json(nullptr);
    }
    if (op == "connect") {
      QV_TRY(ServerProfile p, store_.find_server(text(req, "serverId")));
      QV_TRY(ConnectInfo info, connect_server(ssh_, store_, text(req, "connId"), p));
      return connect_info_json(info);
    }
    if (op == "disconnect") {
      close_connection(ssh_, text(req, "connId"));
      return Json(nullptr);
    }
    if (op == "testPort") {
      QV_CHECK(test_port(ssh_, store_, text(req, "serverId"), req.value("port", uint16_t{22})));
      return Json(nullptr);
    }
    if (op == "isConnected") return Json(is_connected(ssh_, text(req, "connId")));
    if (op == "exec") {
      QV_TRY(ExecOutput out, exec_on_connection(ssh_, text(req, "connId"), text(req, "cmd"),
                                                req.value("sudo", false)));
      return exec_output_json(out);
    }
    if (op == "execStream") {
      QV_TRY(int32_t code,
             exec_stream(ssh_, text(req, "connId"), text(req, "jobId"), text(req, "cmd"),
                         req.value("sudo", false), [&](std::string_view bytes) {
                           send(Json{{"id", id}, {"chunk", base64_encode(bytes)}});
                         }));
      return Json(code);
    }
    if (op == "cancelJob") {
      cancel_job(ssh_, text(req, "jobId"));
      return Json(nullptr);
    }
    if (op == "sftpWrite") {
      QV_CHECK(sftp_write(ssh_, text(req, "connId"), path(req, "path"), text(req, "data")));
      return Json(nullptr);
    }
    if (op == "sftpRead") {
      std::optional<uint64_t> max;
      if (req.contains("maxBytes") && req["maxBytes"].is_number_unsigned())
        max = req["maxBytes"].get<uint64_t>();
      QV_TRY(SftpReadResult r, sftp_read(ssh_, text(req, "connId"), path(req, "path"), max));
      return sftp_read_result_json(r);
    }
    const ProgressSink progress = [&](const Json& p) { send(Json{{"id", id}, {"progress", p}}); };
    if (op == "upload") {
      QV_CHECK(sftp_upload(ssh_, text(req, "connId"), text(req, "jobId"), text(req, "localPath"),
                           path(req, "remoteDir"), progress));
      return Json(nullptr);
    }
    if (op == "download") {
      QV_TRY(std::string target,
             sftp_download(ssh_, text(req, "connId"), text(req, "jobId"), path(req, "remotePath"),
                           text(req, "localDir"), progress));
      return Json(target);
    }
    if (op == "copyBetween") {
      QV_TRY(std::string dest,
             copy_between_servers(ssh_, text(req, "srcConnId"), path(req, "srcPath"),
                                  text(req, "dstConnId"), path(req, "dstDir"), text(req, "jobId"),
                                  progress));
      return Json(dest);
    }
    return AppError::msg("unknown op: " + op);
  }

  ServerStore store_;
  SshState ssh_;
  std::mutex out_m_;
};

}  // namespace
}  // namespace qv

int main() {
  char tmpl[] = "/tmp/qv-remote-core.XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::filesystem::path dir = tmpl;
  int status = 0;
  {
    qv::Remote remote(dir);
    std::vector<std::jthread> running;
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.empty()) continue;
      auto req = qv::Json::parse(line, nullptr, false);
      if (req.is_discarded() || !req.is_object()) {
        std::fprintf(stderr, "bad request: %s\n", line.c_str());
        status = 2;
        continue;
      }
      running.emplace_back([&remote, req] { remote.handle(req); });
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return status;
}
