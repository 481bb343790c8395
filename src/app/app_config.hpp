#pragma once
// The built-in configuration: the program's only configuration.
#include <span>

#include "shell/app_context.hpp"

namespace qv {

// Update addresses and key are given when a release is built (CMake: QUORVANE_UPDATE_ENDPOINT,
// QUORVANE_UPDATE_PUBKEY); a build without them looks for no updates.
AppConfig built_in_config();

AppContext generate_application_context(std::span<const EmbeddedAsset> assets);

}  // namespace qv
