/*
 * Stands in for the page: it starts shell commands and collects what they send back. A call takes
 * a fresh id and a Reply bound to the outbox; the outbox hands scripts to receive(), which sorts
 * them into answers and channel messages. The outbox is tied to a private GLib context that only
 * run_until() turns, so a test sees results by waiting through it or through answer().
 */
#include "shell_page.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "shell/reply.hpp"

namespace qv::testing {

ShellPage::ShellPage() : loop_ctx_(g_main_context_new()), outbox_(Outbox::create(loop_ctx_)) {
  outbox_->set_sink([this](std::string s) { receive(s); });
  ctx_.outbox = outbox_;
}

ShellPage::~ShellPage() {
  // The sink captures this object, while the outbox is shared and may live on in replies still
  // held elsewhere. Clearing it keeps a late script from reaching a destroyed page.
  outbox_->set_sink(nullptr);
  g_main_context_unref(loop_ctx_);
}

// Scripts are "__QV__.s(id,ok,value)" and "__QV__.j(channel,value)", one per line.
void ShellPage::receive(const std::string& script) {
  static const std::regex settle(R"(^__QV__\.s\((\d+),([01]),(.*)\);?$)");
  static const std::regex message(R"(^__QV__\.j\((\d+),(.*)\);?$)");
  std::istringstream lines(script);
  std::string line;
  std::smatch m;
  while (std::getline(lines, line)) {
    // "__QV__.s(3,1,[7])" becomes call 3, ok true, value [7]. The greedy last group runs to the
    // final parenthesis, so parentheses inside the JSON stay part of the value.
    if (std::regex_match(line, m, settle))
      answers_.push_back({std::stoull(m[1]), {m[2] == "1", nlohmann::json::parse(m[3].str())}});
    else if (std::regex_match(line, m, message))
      channel_messages_.push_back({std::stoull(m[1]), nlohmann::json::parse(m[2].str())});
  }
}

std::pair<bool, nlohmann::json> ShellPage::call(const std::string& name,
                                                const nlohmann::json& args) {
  return answer(start(name, args));
}

uint64_t ShellPage::start(const std::string& name, const nlohmann::json& args) {
  uint64_t id = ++next_call_;
  shell_.call(ctx_, name, args, Reply(outbox_, id));
  return id;
}

// Answers are kept after being found, so calls in flight together can be collected in any order. A
// call without an answer records a failure and yields {false, null}.
std::pair<bool, nlohmann::json> ShellPage::answer(uint64_t call) {
  std::pair<bool, nlohmann::json> found{false, nullptr};
  bool answered = run_until([&] {
    for (const auto& [id, value] : answers_)
      if (id == call) {
        found = value;
        return true;
      }
    return false;
  });
  if (!answered) ADD_FAILURE() << "call " << call << " was never answered";
  return found;
}

bool ShellPage::run_until(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    // FALSE keeps the iteration from blocking when nothing is pending, so the deadline is still
    // checked.
    g_main_context_iteration(loop_ctx_, FALSE);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

std::vector<nlohmann::json> ShellPage::channel(const nlohmann::json& marker) const {
  uint64_t id = marker["__qvChannel"].get<uint64_t>();
  std::vector<nlohmann::json> out;
  for (const auto& [ch, msg] : channel_messages_)
    if (ch == id) out.push_back(msg);
  return out;
}

}  // namespace qv::testing
