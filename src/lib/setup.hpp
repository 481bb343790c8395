#pragma once
#include "lib/app_error.hpp"
#include "lib/state_registry.hpp"

namespace qv {

// Prepares the shared state before the first command: data directory, catalogue files, and the
// three registrations. Runs once, on the main thread.
Status app_setup(StateRegistry& states);

}  // namespace qv
