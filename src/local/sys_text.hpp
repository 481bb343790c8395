#pragma once
#include <string>

namespace qv {

// The system's text for an errno value; safe to call from any thread.
std::string sys_text(int err);

}  // namespace qv
