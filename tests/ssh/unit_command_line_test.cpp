// Building remote command lines, reading the connect probe, the records of answers.
#include <gtest/gtest.h>

#include <new>

#include "ssh/connect.hpp"
#include "ssh/remote_command.hpp"

namespace qv {
namespace {

const std::string kPrefix =
    "export "
    "PATH=\"$PATH:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin:/snap/bin\"; ";

TEST(ShellQuote, AlwaysOneWord) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : std::vector<Case>{
           {"", "''"},
           {"id", "'id'"},
           {"echo 'a b'", "'echo '\\''a b'\\'''"},
           {"'", "''\\'''"},
           {"$HOME `x` \"q\"\nnext", "'$HOME `x` \"q\"\nnext'"},
       }) {
    EXPECT_EQ(shell_quote(c.in), c.out) << c.in;
  }
}

TEST(BuildRemoteCommand, Templates) {
  EXPECT_EQ(kPrefix.size(), 92u);
  SshConnection plain;
  SshConnection with_password;
  with_password.sudo_password.emplace("s3cret pw");
  SshConnection root;
  root.is_root = true;
  root.sudo_password.emplace("unused");

  struct Case {
    std::string cmd;
    bool sudo;
    const SshConnection& conn;
    std::string line;
  };
  for (const Case& c : std::vector<Case>{
           {"id", false, with_password, "/bin/sh -c " + shell_quote(kPrefix + "id")},
           {"", false, plain, "/bin/sh -c " + shell_quote(kPrefix)},
           // root never goes through sudo
           {"id", true, root, "/bin/sh -c " + shell_quote(kPrefix + "id")},
           {"id", true, plain, "sudo -n /bin/sh -c " + shell_quote(kPrefix + "id")},
       }) {
    RemoteLine l = build_remote_command(c.cmd, c.sudo, c.conn);
    EXPECT_EQ(l.line, c.line);
    EXPECT_FALSE(l.stdin_text) << c.line;
  }

  // The password goes on standard input only, never on the line; the command's shell reads
  // from /dev/null so the line can never reach the command.
  RemoteLine l = build_remote_command("echo 'it''s'", true, with_password);
  EXPECT_EQ(l.line, "sudo -S -p '' /bin/sh -c " +
                        shell_quote("exec </dev/null; " + kPrefix + "echo 'it''s'"));
  EXPECT_EQ(l.line.find("s3cret"), std::string::npos);
  ASSERT_TRUE(l.stdin_text);
  EXPECT_EQ(l.stdin_text->value, "s3cret pw\n");
}

// The storage an object occupied, after it was destroyed in place: a short secret lives inside
// the object itself (small-string storage), where an unwiped string leaves it behind.
// `build(storage)` constructs the object there.
template <typename T, typename Build>
bool leaves_behind(std::string_view secret, Build build) {
  alignas(T) unsigned char storage[sizeof(T)];
  T* obj = build(static_cast<void*>(storage));
  obj->~T();
  std::string_view bytes(reinterpret_cast<const char*>(storage), sizeof storage);
  return bytes.find(secret) != std::string_view::npos;
}

TEST(SudoPassword, WipedWhenTheConnectionAndItsLinesGo) {
  const std::string pw = "pw-7Qz";  // short enough to be held inside the string object
  EXPECT_FALSE(leaves_behind<SshConnection>(pw, [&](void* at) {
    auto* c = new (at) SshConnection();
    c->sudo_password.emplace(pw);
    return c;
  }));
  SshConnection conn;
  conn.sudo_password.emplace(pw);
  EXPECT_FALSE(leaves_behind<RemoteLine>(pw, [&](void* at) {
    auto* l = new (at) RemoteLine(build_remote_command("id", true, conn));
    EXPECT_TRUE(l->stdin_text && l->stdin_text->value == pw + "\n");
    return l;
  }));
  // The probe itself: a plain string does leave it behind, so the checks above can see a fault.
  EXPECT_TRUE(leaves_behind<std::string>(pw, [&](void* at) { return new (at) std::string(pw); }));
}

TEST(ParseProbe, RootAndHome) {
  struct Case {
    std::string out;
    bool is_root;
    std::string home;
  };
  for (const Case& c : std::vector<Case>{
           {"0\n/root", true, "/root"},
           {" 0 \r\n/root", true, "/root"},
           {"1000\n", false, "/"},
           {"", false, "/"},
           {"1000\n/home/u x\nmore", false, "/home/u x"},
           {"1000\n\n", false, ""},
           {"00\n/", false, "/"},
       }) {
    ConnectInfo info = parse_probe(c.out);
    EXPECT_EQ(info.is_root, c.is_root) << c.out;
    EXPECT_EQ(info.home, c.home) << c.out;
  }
}

TEST(AnswerJson, RecordsKeepTheirKeyOrder) {
  ExecOutput out{3, "o", "e"};
  EXPECT_EQ(exec_output_json(out).dump(), R"({"code":3,"stdout":"o","stderr":"e"})");
  ConnectInfo info{true, "/root", "SHA256:x"};
  EXPECT_EQ(connect_info_json(info).dump(),
            R"({"isRoot":true,"home":"/root","fingerprint":"SHA256:x"})");
}

}  // namespace
}  // namespace qv
