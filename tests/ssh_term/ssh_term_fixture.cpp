/*
 * Drives terminals over one key-authenticated SSH connection and checks what they send back to a
 * recording page. Opening a terminal ties its id to a fresh page channel, so later checks look up
 * output by channel and exits by id. Setup connects before a test opens anything, and teardown
 * drops the connection and then waits for an exit from each terminal that opened.
 */
#include "ssh_term_fixture.hpp"

#include "ssh/registry.hpp"

namespace qv::test {

using qv::testing::PageMessage;

void SshTermTest::SetUp() {
  cat_.trust();
  profile_ = key_profile(cat_, sshd().user_key);
  c_ = connect_or_fail(cat_, profile_);
  ASSERT_TRUE(c_.conn);
}

void SshTermTest::TearDown() {
  close_connection(*c_.state, c_.id);
  for (const auto& t : opened_)
    EXPECT_TRUE(page_.wait_for([&] { return page_.exits(t.id) > 0; })) << "never ended: " << t.id;
}

OpenTerm SshTermTest::open(const std::string& id, std::optional<std::string> command, uint32_t cols,
                           uint32_t rows) {
  Channel ch = page_.new_channel();
  OpenTerm t{id, ch.id()};
  Status st = term_open(c_.state, c_.id, id, cols, rows, command,
                        term_output_to_page(ch, page_.events(), id));
  EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().display());
  // A terminal that failed to open is left out, because teardown would wait for an exit from it.
  if (st.ok()) opened_.push_back(t);
  return t;
}

void SshTermTest::type(const OpenTerm& t, const std::string& text) {
  Status st = term_write(*c_.state, t.id, text);
  ASSERT_TRUE(st.ok()) << st.error().display();
}

std::string SshTermTest::await_value(const OpenTerm& t, const std::string& key, size_t from) {
  std::optional<std::string> v;
  // The condition also stores what it finds in `v`, so the poll that succeeds supplies the
  // returned value; on a timeout the result is an empty string.
  bool got = page_.wait_for([&] { return (v = page_.value(t.channel, key, from)).has_value(); });
  EXPECT_TRUE(got) << "no [" << key << "] on " << t.id << ": " << page_.output(t.channel);
  return v.value_or("");
}

void SshTermTest::await_exits(const std::string& id, size_t count, std::chrono::seconds timeout) {
  EXPECT_TRUE(page_.wait_for([&] { return page_.exits(id) >= count; }, timeout))
      << id << " announced " << page_.exits(id) << " times";
}

bool SshTermTest::registered(const std::string& id) {
  std::lock_guard lock(c_.state->terminals_mutex);
  return c_.state->terminals.count(id) > 0;
}

void SshTermTest::expect_output_then_one_exit(const OpenTerm& t) {
  // Relies on the page returning messages in the order it recorded them.
  bool exited = false;
  for (const auto& m : page_.messages()) {
    if (m.kind == PageMessage::Kind::TermExit && m.term_id == t.id) {
      EXPECT_FALSE(exited) << "second term-exit for " << t.id;
      exited = true;
    }
    if (m.kind == PageMessage::Kind::Data && m.channel == t.channel) {
      EXPECT_FALSE(exited) << "output after term-exit: " << m.bytes;
    }
  }
  EXPECT_TRUE(exited) << t.id;
}

}  // namespace qv::test
