/*
 * Builds the surroundings of the update tests: small file and process helpers, and one shared
 * HTTPS server with its own keys. The constructor makes a temporary root, has a script fill the
 * key folder, starts the Python server on the www folder and reads its port. Tests then place
 * files with publish(), or use offer() to publish a payload, sign it and wrap it in a manifest.
 * stop() ends the server and removes the root.
 */
#include "update_server.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

#include "lib/base64.hpp"
#include "lib/glib_ptr.hpp"

namespace qv::testing {
namespace fs = std::filesystem;

std::string run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The pointers lead into the strings of argv, which outlive the synchronous spawn; the null
  // added after them ends the list.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* raw = nullptr;
  bool ran = g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                          &out, &err, &status, &raw);
  GErrorPtr error(raw);
  // These wrappers own the buffers GLib allocated and free them on return, after the result has
  // been copied into a string.
  GCharPtr out_text(out), err_text(err);
  EXPECT_TRUE(ran) << argv[0] << ": " << (error ? error->message : "");
  EXPECT_TRUE(ran && g_spawn_check_wait_status(status, nullptr))
      << argv[0] << " failed: " << (err ? err : "");
  return out ? out : "";
}

std::string read_file(const fs::path& p) {
  // A file that cannot be opened gives an empty string, not an error; the restart test relies on
  // this while it polls for its report.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, std::string_view bytes, int mode) {
  {
    // The inner scope closes the stream, so the bytes are written out before the mode is set.
    // Using chmod also means the umask does not cut down the requested mode.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  ::chmod(p.c_str(), static_cast<mode_t>(mode));
}

std::string sha256_of_file(const fs::path& p) {
  std::string data = read_file(p);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  std::string hex;
  char buf[3];
  for (unsigned i = 0; i < len; ++i) {
    // Two digits per byte keep leading zeros, so byte 10 becomes "0a"; the third place in buf
    // holds the terminator. A SHA-256 digest gives 64 characters.
    std::snprintf(buf, sizeof buf, "%02x", md[i]);
    hex += buf;
  }
  return hex;
}

std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

fs::path make_temp_dir(std::string_view prefix) {
  std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp replaces the X characters in place, so tmpl holds the real folder name afterwards.
  if (!::mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp failed";
  return tmpl;
}

UpdateServer& UpdateServer::get() {
  // The object is never deleted, so it is still valid when the exit handler runs. Both the test
  // environment and that handler may call stop(), which tolerates being called twice.
  static UpdateServer* server = [] {
    auto* s = new UpdateServer();
    // Stops the server however the program ends its tests.
    struct Stop : ::testing::Environment {
      UpdateServer* s;
      explicit Stop(UpdateServer* s) : s(s) {}
      void TearDown() override { s->stop(); }
    };
    ::testing::AddGlobalTestEnvironment(new Stop(s));
    std::atexit([] { get().stop(); });
    return s;
  }();
  return *server;
}

UpdateServer::UpdateServer() {
  root_ = make_temp_dir("qv-update-");
  keys_ = root_ / "keys";
  www_ = root_ / "www";
  fs::create_directories(keys_);
  fs::create_directories(www_);
  // The keys must exist before the server starts, since its certificate and private key are passed
  // on the command line.
  run_program({"sh", QV_UPDATE_TEST_DIR "/make_keys.sh", keys_.string()});

  const std::string server = QV_UPDATE_TEST_DIR "/https_server.py";
  std::vector<std::string> argv = {"/usr/bin/python3", server, www_.string(),
                                   (keys_ / "server.pem").string(),
                                   (keys_ / "server.key").string()};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  gint out_fd = -1;
  GPid pid = 0;
  GError* raw = nullptr;
  if (!g_spawn_async_with_pipes(nullptr, args.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                                &pid, nullptr, &out_fd, nullptr, &raw)) {
    GErrorPtr err(raw);
    ADD_FAILURE() << "cannot start the HTTPS server: " << err->message;
    return;
  }
  pid_ = pid;
  FILE* out = ::fdopen(out_fd, "r");
  // This read blocks until the server prints its port, so url() has the real number once the
  // constructor returns. Without one, a failure is recorded.
  if (!out || std::fscanf(out, "%d", &port_) != 1) ADD_FAILURE() << "the HTTPS server gave no port";
  if (out) std::fclose(out);
}

void UpdateServer::stop() {
  // The check matters beyond repeated calls: kill with pid -1 would signal every process the user
  // may signal. After a failed start pid_ is still -1, and only the folder is removed.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (!root_.empty()) {
    std::error_code ec;
    // The error_code form reports trouble without throwing, which suits a call made during program
    // exit.
    fs::remove_all(root_, ec);
    root_.clear();
  }
}

std::string UpdateServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/" + std::string(path);
}

std::string UpdateServer::pubkey(std::string_view key) const {
  return base64_encode(read_file(keys_ / (std::string(key) + ".pub")));
}

void UpdateServer::publish(std::string_view name, std::string_view bytes) const {
  write_file(www_ / name, bytes);
}

std::string UpdateServer::sign(std::string_view name, std::string_view trusted_comment,
                               std::string_view key, bool legacy) const {
  fs::path file = www_ / name;
  fs::path sig = root_ / (std::string(name) + ".minisig");
  std::vector<std::string> argv = {"minisign", "-S",
                                   "-s",       (keys_ / (std::string(key) + ".key")).string(),
                                   "-m",       file.string(),
                                   "-x",       sig.string(),
                                   "-t",       std::string(trusted_comment)};
  if (legacy) argv.push_back("-l");
  run_program(argv);
  return read_file(sig);
}

std::string UpdateServer::offer(std::string_view name, std::string_view payload,
                                std::string_view via) const {
  // The payload goes first because sign() reads the published file. For "probe-next" with the
  // default via, the file is stored as www/probe-next, the manifest names the URL path
  // /plain/probe-next, and the returned URL ends in /probe-next.json.
  publish(name, payload);
  const std::string manifest = std::string(name) + ".json";
  publish(manifest, nlohmann::json{{"version", "0.2.0"},
                                   {"url", url(std::string(via) + "/" + std::string(name))},
                                   {"signature", sign(name, "quorvane 0.2.0")}}
                        .dump());
  return url(manifest);
}

}  // namespace qv::testing
