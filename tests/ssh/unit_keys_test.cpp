// Reading private key files, PuTTY keys above all, without a server. Keys are made at test time
// by ssh-keygen and puttygen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/base64.hpp"
#include "ssh/fingerprint.hpp"
#include "ssh/ppk.hpp"
#include "ssh/private_key.hpp"

namespace qv {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Makes keys with puttygen and ssh-keygen in a temporary directory, decodes them, and compares the
// fingerprint of the decoded key's public half with the one computed from the tool's public key
// line. TempDir keeps the files for one test and removes them at its end, run() executes the tools
// and slurp() reads what they wrote. Further tests damage a key's text or choose an unsupported
// cipher and check the error, and one changes the environment to check how a leading tilde
// expands.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string t = "/tmp/qv-key-unit.XXXXXX";
    // mkdtemp replaces the X's inside t itself, so the path can be taken from t only after this
    // call.
    if (!::mkdtemp(t.data())) std::abort();
    path = t;
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

// The command goes through the shell, so its quoting matters, and only its standard output is
// returned.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  // A failing tool marks the test as failed but does not stop it; the output read so far is still
  // returned.
  EXPECT_EQ(::pclose(p), 0) << cmd;
  return out;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The fingerprint of an OpenSSH public key line ("type base64 comment").
std::string line_fingerprint(const std::string& line) {
  std::istringstream in(line);
  std::string type, b64;
  in >> type >> b64;
  // The second word holds the whole key blob, so the comment after it has no effect on the
  // fingerprint.
  auto blob = base64_decode(b64);
  return blob ? blob_fingerprint(*blob) : "";
}

std::string private_key_fingerprint(const SshKeyPtr& key) {
  ssh_key pub = nullptr;
  EXPECT_EQ(ssh_pki_export_privkey_to_pubkey(key.get(), &pub), SSH_OK);
  // The export creates a new key that the caller has to free; the owner does so on return.
  SshKeyPtr owned(pub);
  auto fp = key_fingerprint(owned.get());
  return fp.ok() ? *fp : "";
}

TEST(PuttyKeys, EveryVersionTypeAndCipherDecodesToTheSameKey) {
  TempDir dir;
  // The temporary stream closes at the end of this statement, so the file is complete before
  // puttygen reads it.
  std::ofstream(dir / "pass") << "correct horse";
  struct Case {
    const char* type;
    const char* params;  // extra puttygen options
    bool encrypted;
  };
  for (const Case& c : std::vector<Case>{
           {"ed25519", "", false},
           {"ed25519", "", true},
           {"rsa", "-b 2048", true},
           {"ecdsa", "-b 384", false},
           {"ecdsa", "-b 521", true},
           {"ed25519", "--ppk-param version=2", true},
           {"rsa", "-b 2048 --ppk-param version=2", false},
           {"ecdsa", "-b 256 --ppk-param version=2", true},
           {"ed25519", "--ppk-param kdf=argon2i", true},
           {"ed25519", "--ppk-param kdf=argon2d,passes=2,parallelism=2", true},
       }) {
    SCOPED_TRACE(std::string(c.type) + " " + c.params + (c.encrypted ? " encrypted" : ""));
    std::string key = dir / "k.ppk";
    // An empty passphrase file gives an unencrypted key without puttygen prompting for a
    // passphrase.
    std::string pass_opt =
        c.encrypted ? "--new-passphrase " + (dir / "pass") : "--new-passphrase /dev/null";
    run("puttygen -q -t " + std::string(c.type) + " " + c.params + " -o " + key + " " + pass_opt);
    std::string old_pass = c.encrypted ? " --old-passphrase " + (dir / "pass") : "";
    // puttygen derives the expected public key itself, so the comparison does not depend on the
    // decoder under test.
    std::string pub = run("puttygen -q " + key + old_pass + " -O public-openssh -o /dev/stdout");
    std::string text = slurp(key);
    ASSERT_TRUE(looks_like_ppk(text));

    auto decoded = decode_private_key(text, c.encrypted ? "correct horse" : "");
    ASSERT_TRUE(decoded.ok()) << decoded.error().display();
    EXPECT_EQ(private_key_fingerprint(*decoded), line_fingerprint(pub));

    if (c.encrypted) {
      auto none = decode_private_key(text, "");
      ASSERT_FALSE(none.ok());
      EXPECT_EQ(none.error().kind(), AppError::Kind::Key);
      auto wrong = decode_private_key(text, "wrong horse");
      ASSERT_FALSE(wrong.ok());
      EXPECT_THAT(wrong.error().display(), HasSubstr("wrong passphrase"));
    }
  }
}

TEST(PuttyKeys, DamageIsRefused) {
  TempDir dir;
  run("puttygen -q -t ed25519 -o " + (dir / "k.ppk") + " --new-passphrase /dev/null");
  const std::string good = slurp(dir / "k.ppk");
  ASSERT_TRUE(decode_private_key(good, "").ok());

  // Returns a copy of the good key in which each line starting with the prefix is replaced whole.
  // getline drops the line ends, so they are added back.
  auto with_line = [&](const std::string& prefix, const std::string& replacement) {
    std::istringstream in(good);
    std::string line, out;
    while (std::getline(in, line)) out += (line.rfind(prefix, 0) == 0 ? replacement : line) + "\n";
    return out;
  };
  struct Case {
    const char* name;
    std::string text;
  };
  // A changed comment leaves the file well formed, so only the MAC, which covers the comment, can
  // reveal it. The line count of 99 promises more lines than follow.
  for (const Case& c : std::vector<Case>{
           {"changed comment", with_line("Comment:", "Comment: someone else")},
           {"bad MAC", with_line("Private-MAC:", "Private-MAC: 00")},
           {"version 1", "PuTTY-User-Key-File-1: ssh-rsa\n"},
           {"truncated", good.substr(0, good.size() / 2)},
           {"line counts beyond the file", with_line("Private-Lines:", "Private-Lines: 99")},
           {"unknown cipher", with_line("Encryption:", "Encryption: des")},
       }) {
    auto r = decode_private_key(c.text, "");
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind(), AppError::Kind::Key) << c.name;
  }
}

TEST(PrivateKeys, RefusedBeforeLibsshSeesThem) {
  TempDir dir;
  for (const char* cipher : {"aes256-gcm@openssh.com", "chacha20-poly1305@openssh.com"}) {
    std::string path = dir / cipher;
    run("ssh-keygen -q -t ed25519 -N pw -Z " + std::string(cipher) + " -f " + path);
    auto r = decode_private_key(slurp(path), "pw");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "Key error: keys encrypted with " + std::string(cipher) +
                                       " are not supported; re-encrypt the key with `ssh-keygen "
                                       "-p -Z aes256-ctr -f FILE`");
  }
  // This is the cipher the refusal above recommends, so the advice is shown to lead to a readable
  // key.
  run("ssh-keygen -q -t ed25519 -N pw -Z aes256-ctr -f " + (dir / "ctr"));
  EXPECT_TRUE(decode_private_key(slurp(dir / "ctr"), "pw").ok());

  auto garbage = decode_private_key("just some text", "");
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error().display(), "Key error: unknown private key format");
  // The length is given because the text ends in a zero byte, where a plain C string would stop.
  auto binary = decode_private_key(std::string("\xff\xfe\x00", 3), "");
  ASSERT_FALSE(binary.ok());
  EXPECT_EQ(binary.error().kind(), AppError::Kind::Key);

  // A file that cannot be opened is reported as an I/O error, not as a key error.
  auto missing = load_private_key(dir / "none", "");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "I/O error: No such file or directory");
}

TEST(PrivateKeys, HomeExpansion) {
  const char* home = std::getenv("HOME");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  std::string saved = home ? home : "";
  setenv("HOME", "/home/u", 1);
  // Both variables are set at first to show that HOME wins. USERPROFILE is used once HOME is
  // unset, and with neither the path comes back unchanged.
  setenv("USERPROFILE", "/profile", 1);
  EXPECT_EQ(expand_key_path("~/.ssh/id_ed25519"), "/home/u/.ssh/id_ed25519");
  // Only a leading "~/" expands: a bare tilde, another user's home and a tilde further along stay
  // as they are.
  EXPECT_EQ(expand_key_path("~"), "~");
  EXPECT_EQ(expand_key_path("~bob/.ssh/id"), "~bob/.ssh/id");
  EXPECT_EQ(expand_key_path("/abs/~/x"), "/abs/~/x");
  unsetenv("HOME");
  EXPECT_EQ(expand_key_path("~/.ssh/id_ed25519"), "/profile/.ssh/id_ed25519");
  unsetenv("USERPROFILE");
  EXPECT_EQ(expand_key_path("~/.ssh/id_ed25519"), "~/.ssh/id_ed25519");
  setenv("HOME", saved.c_str(), 1);
}

TEST(Fingerprint, SameAsSshKeygen) {
  TempDir dir;
  run("ssh-keygen -q -t rsa -b 2048 -N '' -f " + (dir / "k"));
  std::string listed = run("ssh-keygen -lf " + (dir / "k.pub"));
  // ssh-keygen prints the fingerprint between the key size and the comment; the added space makes
  // the match reach the end of that field.
  EXPECT_THAT(listed, HasSubstr(line_fingerprint(slurp(dir / "k.pub")) + " "));
  auto key = load_private_key(dir / "k", "");
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(private_key_fingerprint(*key), line_fingerprint(slurp(dir / "k.pub")));
}

}  // namespace
}  // namespace qv
