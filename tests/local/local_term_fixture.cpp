/*
 * Gives each test a throwaway home and environment, starts shells that write to the recording
 * page, and ends them all afterwards. Successful opens are listed in opened_, and teardown works
 * from that list: close, wait for the exits, then restore the environment and remove the home. The
 * waiting helpers go through page_.wait_for, which also runs the deliveries they wait for. A
 * variable has to be set before the open that should see it.
 */
#include "local_term_fixture.hpp"

#include <stdlib.h>

#include <filesystem>

namespace qv::testing {

void LocalTermTest::SetUp() {
  char dir[] = "/tmp/qv-local-term-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  // Resolves symbolic links, so that home_ equals what "pwd -P" prints in the shell.
  home_ = std::filesystem::canonical(dir).string();
  set_env("HOME", home_);
  set_env("SHELL", "/bin/sh");
}

void LocalTermTest::TearDown() {
  // Every shell ends before the page goes away, so no reader outlives the test.
  for (const auto& t : opened_) local_term_close(*state_, t.id);
  for (const auto& t : opened_) {
    bool ended = page_.wait_for([&] {
      size_t opens = 0;
      // An id may be opened more than once; two opens of the same id need two exits before it
      // counts as ended.
      for (const auto& o : opened_) opens += o.id == t.id;
      return page_.exits(t.id) >= opens;
    });
    EXPECT_TRUE(ended) << "terminal " << t.id << " never announced its end";
  }
  // Newest first, so a variable set several times ends with the value it had before the test.
  for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
    if (it->second)
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    else
      ::unsetenv(it->first.c_str());
  }
  std::error_code ignored;
  std::filesystem::remove_all(home_, ignored);
}

void LocalTermTest::set_env(const char* name, const std::optional<std::string>& value) {
  const char* old = ::getenv(name);
  // The old value is copied before setenv can invalidate getenv's pointer; nullopt records
  // "unset", which differs from empty.
  saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

OpenTerm LocalTermTest::open(const std::string& id, uint32_t cols, uint32_t rows) {
  Channel ch = page_.new_channel();
  OpenTerm t{id, ch.id()};
  Status st = local_term_open(state_, id, cols, rows, term_output_to_page(ch, page_.events(), id));
  EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().display());
  // A failed open announces no exit, so listing it would make TearDown wait for one until the
  // timeout.
  if (st.ok()) opened_.push_back(t);
  return t;
}

void LocalTermTest::type(const OpenTerm& t, const std::string& line) {
  Status st = local_term_write(*state_, t.id, line);
  // A failed ASSERT leaves only this helper; the calling test carries on, marked as failed.
  ASSERT_TRUE(st.ok()) << st.error().display();
}

std::string LocalTermTest::await_value(const OpenTerm& t, const std::string& key, size_t from) {
  std::optional<std::string> v;
  bool seen = page_.wait_for([&] { return (v = page_.value(t.channel, key, from)).has_value(); });
  EXPECT_TRUE(seen) << "no [" << key << "] on terminal " << t.id << "; output so far:\n"
                    << page_.output(t.channel);
  return v.value_or("");
}

void LocalTermTest::await_exits(const std::string& id, size_t count) {
  bool seen = page_.wait_for([&] { return page_.exits(id) >= count; });
  ASSERT_TRUE(seen) << "no term-exit for " << id;
}

}  // namespace qv::testing
