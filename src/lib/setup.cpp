// Placeholder until the catalogue setup lands.
#include "lib/setup.hpp"

namespace qv {

Status app_setup(StateRegistry&) { return ok_status(); }

}  // namespace qv
