#pragma once
// What the update tests run against: a test CA and throwaway minisign keys made for this run, and
// a local HTTPS server (https_server.py) serving a folder of manifests and payloads.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qv::testing {

class UpdateServer {
 public:
  // Started on first use, stopped when the test program ends.
  static UpdateServer& get();

  std::string url(std::string_view path) const;  // https://127.0.0.1:PORT/path
  int port() const { return port_; }
  std::string ca_file() const { return (keys_ / "ca.pem").string(); }
  std::string untrusted_ca_file() const { return (keys_ / "other-ca.pem").string(); }
  // base64 of the public key file of "trusted" or "stranger".
  std::string pubkey(std::string_view key = "trusted") const;

  void publish(std::string_view name, std::string_view bytes) const;
  // Signs the published file with the key; answers the .minisig text.
  std::string sign(std::string_view name, std::string_view trusted_comment,
                   std::string_view key = "trusted", bool legacy = false) const;

  // Publishes `payload` as NAME, signed for quorvane 0.2.0, and a manifest NAME.json offering it
  // from the path `via`/NAME (a misbehaviour of the server, or plain); answers the manifest's URL.
  std::string offer(std::string_view name, std::string_view payload,
                    std::string_view via = "plain") const;

  void stop();

 private:
  UpdateServer();
  std::filesystem::path root_, keys_, www_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Runs a program, fails the test when it does not exit 0; answers its standard output.
std::string run_program(const std::vector<std::string>& argv);
std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, std::string_view bytes, int mode = 0644);
std::string sha256_of_file(const std::filesystem::path& p);
// The names in a folder, sorted.
std::vector<std::string> folder_names(const std::filesystem::path& dir);
std::filesystem::path make_temp_dir(std::string_view prefix);

}  // namespace qv::testing
