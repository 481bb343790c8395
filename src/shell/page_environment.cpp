#include "shell/page_environment.hpp"

#include <glib.h>

namespace qv {

// Three settings of the page's web process, the engine's two measured with a terminal flood (`yes`,
// xterm.js parsing megabytes a second) in the app and in a bare WebKitGTK page:
// - The engine lets its heap grow in proportion to the machine's RAM before a full collection.
//   On a desktop with 16 GiB or more, the flood grew the page process by 300-450 MiB of garbage;
//   collecting as on a 1 GiB machine holds that to about a third at the same throughput. It
//   paces collections only: a page that needs a larger heap still gets one.
// - The engine keeps the compiled form of recently run scripts, keyed by their text. Every
//   script the core hands the page carries new output, so none is ever run twice, and the cache
//   only grew (by 7 MiB a second during the flood).
// - WebKit paints the page's tiles on threads of their own, each with its own GPU context. This
//   page is small (a list, a table, a terminal's rows) and painting it on the web process's main
//   thread was as fast in every terminal and start-up figure, while each painting context held
//   about 20 MiB of its own: idle, the app used 54 MiB more than a bare WebKit window with them
//   and 10 MiB more without.
// Values already in the environment are left as they are.
void set_page_environment() {
  g_setenv("JSC_forceRAMSize", "1073741824", FALSE);
  g_setenv("JSC_useCodeCache", "0", FALSE);
  g_setenv("WEBKIT_SKIA_GPU_PAINTING_THREADS", "0", FALSE);
}

}  // namespace qv
