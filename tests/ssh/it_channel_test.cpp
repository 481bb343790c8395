// The session loop and its channel API against a real sshd.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include "ssh/registry.hpp"
#include "sshd_env.hpp"

namespace qv::test {
namespace {

using ::testing::HasSubstr;
using K = ChannelEvent::Kind;

struct Collected {
  std::string out, err;
  std::optional<int> status;
  std::optional<std::string> signal;
  bool eof = false;
};

Collected collect(RemoteChannel& ch) {
  Collected c;
  for (;;) {
    ChannelEvent ev = ch.next();
    if (ev.kind == K::Closed) return c;
    if (ev.kind == K::Data) (ev.is_stderr ? c.err : c.out) += ev.data;
    if (ev.kind == K::ExitStatus) c.status = ev.exit_status;
    if (ev.kind == K::ExitSignal) c.signal = ev.signal;
    if (ev.kind == K::Eof) c.eof = true;
  }
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  std::string hex;
  char two[3];
  for (unsigned char b : d) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cat.trust();
    c = connect_or_fail(cat, key_profile(cat, sshd().user_key));
    ASSERT_TRUE(c.conn);
  }
  std::shared_ptr<RemoteChannel> open() {
    auto ch = c.conn->handle->open_channel();
    EXPECT_TRUE(ch.ok()) << (ch.ok() ? "" : ch.error().display());
    return ch.ok() ? *ch : nullptr;
  }
  Catalogue cat;
  Connected c;
};

TEST_F(ChannelTest, ExecDeliversBothStreamsStatusEofAndClose) {
  auto ch = open();
  ASSERT_TRUE(ch);
  ASSERT_TRUE(ch->exec("printf out; printf err >&2; exit 7").ok());
  ASSERT_TRUE(ch->eof().ok());
  Collected r = collect(*ch);
  EXPECT_EQ(r.out, "out");
  EXPECT_EQ(r.err, "err");
  EXPECT_EQ(r.status, 7);
  EXPECT_TRUE(r.eof);
  // Closed again on every later read.
  EXPECT_EQ(ch->next().kind, K::Closed);
}

TEST_F(ChannelTest, InputReachesTheCommandInOrderAndEofEndsIt) {
  auto ch = open();
  ASSERT_TRUE(ch);
  ASSERT_TRUE(ch->exec("cat; echo done").ok());
  std::string big(3 * 1024 * 1024, 'x');  // more than one window: the write waits for the server
  for (size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(ch->write(big).ok());
  ASSERT_TRUE(ch->write("tail").ok());
  ASSERT_TRUE(ch->eof().ok());
  Collected r = collect(*ch);
  EXPECT_EQ(r.out, big + "taildone\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(ChannelTest, QueuedWritesArriveInOrderWithPlainWrites) {
  auto ch = open();
  ASSERT_TRUE(ch);
  ASSERT_TRUE(ch->exec("sha256sum").ok());
  // Far more than the queue holds and than the server's window: writers wait, nothing reorders.
  std::string expected;
  for (int i = 0; i < 400; ++i) {
    std::string block(64 * 1024 + i, static_cast<char>('a' + i % 26));
    block += std::to_string(i);
    expected += block;
    if (i % 50 == 0) {
      ASSERT_TRUE(ch->write(block).ok());
    } else {
      ASSERT_TRUE(ch->write_queued(std::move(block)).ok());
    }
  }
  ASSERT_TRUE(ch->eof().ok());
  Collected r = collect(*ch);
  EXPECT_EQ(r.out.substr(0, 64), sha256_hex(expected));
  EXPECT_EQ(r.status, 0);
}

TEST_F(ChannelTest, QueuedWriteAfterTheServerClosedFailsInsteadOfWaiting) {
  auto ch = open();
  ASSERT_TRUE(ch);
  ASSERT_TRUE(ch->exec("exit 0").ok());
  Collected r = collect(*ch);  // the server has closed the channel
  EXPECT_EQ(r.status, 0);
  bool failed = false;
  // The first writes may still be queued; the failure must show on a later call at the latest.
  for (int i = 0; i < 200 && !failed; ++i)
    failed = !ch->write_queued(std::string(1 << 20, 'x')).ok();
  EXPECT_TRUE(failed);
}

TEST_F(ChannelTest, ReaderThatPausesNowAndThenGetsEveryByteInOrder) {
  auto ch = open();
  ASSERT_TRUE(ch);
  // About 40 MB: the window is widened while the reader keeps up and held while it pauses.
  ASSERT_TRUE(ch->exec("seq 1 5000000").ok());
  ASSERT_TRUE(ch->eof().ok());
  std::string out;
  size_t next_pause = 1 << 20;
  for (;;) {
    ChannelEvent ev = ch->next();
    if (ev.kind == K::Closed) break;
    if (ev.kind != K::Data) continue;
    out += ev.data;
    if (out.size() >= next_pause) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      next_pause = out.size() + (3 << 20) + (out.size() % (5 << 20));
    }
  }
  std::string expected;
  expected.reserve(out.size());
  for (int i = 1; i <= 5000000; ++i) {
    expected += std::to_string(i);
    expected += '\n';
  }
  ASSERT_EQ(out.size(), expected.size());
  EXPECT_TRUE(out == expected);
}

TEST_F(ChannelTest, EnvRequestIsAnsweredAndSeenByTheCommand) {
  auto ch = open();
  ASSERT_TRUE(ch);
  ASSERT_TRUE(ch->env("QV_PROBE", "hello world").ok());
  ASSERT_TRUE(ch->exec("printf %s \"$QV_PROBE\"").ok());
  ASSERT_TRUE(ch->eof().ok());
  EXPECT_EQ(collect(*ch).out, "hello world");
  // The server refuses names it does not accept: the refusal is an SSH error.
  auto refused = open();
  ASSERT_TRUE(refused);
  auto st = refused->env("NOT_ACCEPTED", "x");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind(), AppError::Kind::Ssh);
}

TEST_F(ChannelTest, PtyShellWindowChangeAndSignal) {
  auto ch = open();
  ASSERT_TRUE(ch);
  ASSERT_TRUE(ch->request_pty("xterm", 80, 24).ok());
  ASSERT_TRUE(ch->shell().ok());
  ASSERT_TRUE(ch->window_change(132, 43).ok());
  ASSERT_TRUE(ch->write("stty size; exit 5\n").ok());
  Collected r = collect(*ch);
  EXPECT_THAT(r.out, HasSubstr("43 132"));
  EXPECT_EQ(r.status, 5);

  auto sleeper = open();
  ASSERT_TRUE(sleeper);
  ASSERT_TRUE(sleeper->exec("echo started; exec sleep 60").ok());
  ChannelEvent first = sleeper->next();
  ASSERT_EQ(first.kind, K::Data);
  ASSERT_TRUE(sleeper->signal("TERM").ok());
  Collected s = collect(*sleeper);
  EXPECT_EQ(s.signal, "TERM");
  EXPECT_FALSE(s.status);
}

TEST_F(ChannelTest, SubsystemRequests) {
  auto sftp = open();
  ASSERT_TRUE(sftp);
  EXPECT_TRUE(sftp->subsystem("sftp").ok());
  auto unknown = open();
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->subsystem("no-such-subsystem").ok());
}

TEST_F(ChannelTest, CloseEndsTheChannelAndLaterCallsFail) {
  auto ch = open();
  ASSERT_TRUE(ch);
  ASSERT_TRUE(ch->exec("cat").ok());
  ASSERT_TRUE(ch->close().ok());
  collect(*ch);
  auto st = ch->write("late");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind(), AppError::Kind::Ssh);
}

TEST_F(ChannelTest, SlowReaderHoldsTheServerBackAndLosesNothing) {
  auto ch = open();
  ASSERT_TRUE(ch);
  // 40 MiB while nobody reads: the inbox fills, the window closes, the server waits.
  ASSERT_TRUE(ch->exec("head -c 41943040 /dev/zero | tr '\\0' 'z'; echo; echo end >&2").ok());
  ASSERT_TRUE(ch->eof().ok());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Collected r = collect(*ch);
  EXPECT_EQ(r.out.size(), 41943041u);
  EXPECT_EQ(r.out.find_first_not_of('z'), 41943040u);
  EXPECT_EQ(r.err, "end\n");
  EXPECT_EQ(r.status, 0);
}

// A reader that keeps taking, but slowly (a terminal drawing a flood), must hold the server
// back as well as one that stops: libssh opens the window again after every read, whatever it
// still holds, so reading held bytes a piece at a time used to let the server run on.
TEST_F(ChannelTest, SlowlyTakingReaderStillHoldsTheServerBack) {
  auto opened = c.conn->handle->open_channel(256 * 1024);
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  auto ch = *opened;
  const std::string counter = "qv-slow-reader-" + std::to_string(::getpid());
  // 64 MiB, one MiB at a time, the count of MiB written kept in a file.
  ASSERT_TRUE(ch->exec("i=0; while [ $i -lt 64 ]; do head -c 1048576 /dev/zero || exit 1; "
                       "i=$((i+1)); echo $i > \"$HOME/" +
                       counter + "\"; done")
                  .ok());
  size_t taken = 0;
  const auto start = std::chrono::steady_clock::now();
  // About 1 MB a second for four seconds.
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(4)) {
    ChannelEvent ev = ch->next();
    ASSERT_NE(ev.kind, K::Closed);
    taken += ev.data.size();
    std::this_thread::sleep_for(std::chrono::microseconds(ev.data.size()));
  }
  auto probe = open();
  ASSERT_TRUE(probe);
  ASSERT_TRUE(probe->exec("cat \"$HOME/" + counter + "\"").ok());
  Collected written = collect(*probe);
  const size_t produced = std::stoul("0" + written.out) * 1048576;
  // The inbox, libssh and sshd may hold a few windows' worth between them, no more.
  EXPECT_LT(produced, taken + 16 * 1048576u)
      << "the server wrote " << produced << " bytes, the reader took " << taken;
  Collected rest = collect(*ch);
  EXPECT_EQ(taken + rest.out.size(), 64u * 1048576u);
  EXPECT_EQ(rest.status, 0);
  auto cleanup = open();
  ASSERT_TRUE(cleanup);
  ASSERT_TRUE(cleanup->exec("rm -f \"$HOME/" + counter + "\"").ok());
  collect(*cleanup);
}

// Closed on our side while the server's bytes wait in libssh behind a full inbox: libssh reads
// no bytes of a channel closed on its side, and the end, queued behind them, must still reach the
// reader (a terminal closed while its flood was paused never announced its end).
TEST_F(ChannelTest, AChannelClosedWhileItsBytesAreHeldBackStillEnds) {
  auto opened = c.conn->handle->open_channel(64 * 1024);
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  auto ch = *opened;
  ASSERT_TRUE(ch->exec("yes").ok());
  // Nothing taken: the inbox fills and the loop holds what follows in libssh.
  ChannelEvent first = ch->next();
  ASSERT_EQ(first.kind, K::Data);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(ch->close().ok());
  auto ended = std::async(std::launch::async, [ch] { return collect(*ch); });
  const bool ended_in_time = ended.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!ended_in_time) c.conn->handle->disconnect();  // lets the reader go
  EXPECT_TRUE(ended_in_time) << "the closed channel never ended";
}

TEST_F(ChannelTest, ChannelsRunSideBySideAndTheEleventhWaitsForAFreeSlot) {
  // OpenSSH serves ten sessions per connection (MaxSessions): the eleventh open is refused by
  // the server until one of the ten has closed.
  std::vector<std::shared_ptr<RemoteChannel>> held;
  for (int i = 0; i < 10; ++i) {
    auto ch = open();
    ASSERT_TRUE(ch);
    held.push_back(ch);
  }
  auto eleventh = std::async(std::launch::async, [this] { return c.conn->handle->open_channel(); });
  EXPECT_EQ(eleventh.wait_for(std::chrono::seconds(3)), std::future_status::timeout);
  held.erase(held.begin());  // frees its slot
  auto opened = eleventh.get();
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  held.push_back(*opened);
  for (size_t i = 0; i < held.size(); ++i) {
    ASSERT_TRUE(held[i]->exec("sleep 1; echo " + std::to_string(i)).ok());
    ASSERT_TRUE(held[i]->eof().ok());
  }
  for (size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(collect(*held[i]).out, std::to_string(i) + "\n");
  }
}

TEST_F(ChannelTest, DisconnectEndsTheSessionAndEveryChannel) {
  auto ch = open();
  ASSERT_TRUE(ch);
  ASSERT_TRUE(ch->exec("exec sleep 60").ok());
  EXPECT_FALSE(c.conn->handle->ended());
  c.conn->handle->disconnect();
  EXPECT_TRUE(c.conn->handle->ended());
  collect(*ch);  // Closed arrives
  auto later = c.conn->handle->open_channel();
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().display(), "SSH error: Disconnected");
  c.conn->handle->disconnect();  // twice is harmless
}

}  // namespace
}  // namespace qv::test
