#pragma once

namespace qv {

// Memory settings of the page's JavaScript engine, for the web process about to be started. Call
// before any other thread runs: it sets the environment that the web process inherits.
void size_page_heap();

}  // namespace qv
