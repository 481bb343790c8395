#pragma once
// A call of one of the program's own commands, as the bridge hands it on.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/reply.hpp"

namespace qv {

struct CommandMessage {
  std::string name;
  nlohmann::json args;
  Reply reply;
};

// True when the name is one of the program's commands: it has then been run or started and will
// answer. False leaves the message untouched for the bridge to answer.
using CommandDispatch = std::function<bool(CommandMessage&)>;

}  // namespace qv
