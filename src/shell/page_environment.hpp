#pragma once

namespace qv {

// Settings of the page's JavaScript engine and painting, for the web process about to be started.
// Call before any other thread runs: it sets the environment that the web process inherits.
void set_page_environment();

}  // namespace qv
