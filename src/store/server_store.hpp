#pragma once
// The server catalogue held in memory. Filled by the catalogue layer.
#include <filesystem>

namespace qv {

struct ServerStore {
  std::filesystem::path data_dir;
};

}  // namespace qv
