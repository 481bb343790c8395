/*
 * The version text is fixed at compile time by the QV_VERSION macro.
 */
#include "lib/version.hpp"

namespace qv {

const char* app_version() {
  return QV_VERSION;
}

}  // namespace qv
