// The core library expects the program's asset table; tests get a small one of their own.
#include "shell/assets.hpp"

namespace qv {

std::span<const EmbeddedAsset> embedded_assets() {
  return {};
}

}  // namespace qv
