// How a command's result follows from its channel's events and from whether its input went.
#include <gtest/gtest.h>

#include <deque>

#include "ssh/remote_command.hpp"

namespace qv {
namespace {

using K = ChannelEvent::Kind;

// Feeds scripted channel events to read_command_channel and checks the result it derives from them
// and from the input's Status. event() builds one event, and each table row pairs a list of them
// with the input's outcome and the expected code. An exit status gives the code, even after a
// signal, and a signal alone gives -1. With neither, the input decides: -1 if it was sent, its own
// error if it failed.
ChannelEvent event(K kind, int status = 0) {
  ChannelEvent ev;
  ev.kind = kind;
  ev.exit_status = status;
  if (kind == K::Data) ev.data = "out";
  if (kind == K::ExitSignal) ev.signal = "KILL";
  return ev;
}

TEST(CommandOutcome, TheServersWordDecidesAndAFailedInputOnlyWhenItSaidNothing) {
  const Status lost = AppError::ssh("Disconnected");
  struct Case {
    const char* name;
    std::vector<ChannelEvent> events;
    Status input;
    std::optional<int> code;  // none: the call fails with the input's error
  };
  const std::vector<Case> cases = {
      {"status, input sent", {event(K::ExitStatus, 3), event(K::Closed)}, ok_status(), 3},
      {"status, input failed",
       {event(K::Data), event(K::ExitStatus, 0), event(K::Eof), event(K::Closed)},
       lost,
       0},
      {"signal, input failed", {event(K::ExitSignal), event(K::Closed)}, lost, -1},
      {"status after a signal",
       {event(K::ExitSignal), event(K::ExitStatus, 2), event(K::Closed)},
       lost,
       2},
      {"nothing said, input sent", {event(K::Data), event(K::Closed)}, ok_status(), -1},
      {"nothing said, input failed",
       {event(K::Data), event(K::Eof), event(K::Closed)},
       lost,
       std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::deque<ChannelEvent> queue(k.events.begin(), k.events.end());
    auto r = read_command_channel(
        [&]() -> std::optional<ChannelEvent> {
          // Taken without an emptiness check, so each row has to end with Closed and the reader
          // must not ask for more after it.
          ChannelEvent ev = queue.front();
          queue.pop_front();
          return ev;
        },
        [](const ChannelEvent&) {}, k.input);
    ASSERT_TRUE(r.has_value());
    // Events left over would mean the reader stopped early, for example at ExitStatus while Eof
    // and Closed were still to come.
    EXPECT_TRUE(queue.empty());
    if (k.code) {
      ASSERT_TRUE(r->ok()) << r->error().display();
      EXPECT_EQ(**r, *k.code);
    } else {
      ASSERT_FALSE(r->ok());
      EXPECT_EQ(r->error().display(), "SSH error: Disconnected");
    }
  }
}

}  // namespace
}  // namespace qv
