// Linked into the stand-ins for a newer build: the same core, reporting a newer version.
#include "lib/version.hpp"

namespace qv {

const char* app_version() {
  return "0.2.0";
}

}  // namespace qv
