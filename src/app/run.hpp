#pragma once

namespace qv {

// Runs the application until its window closes. Start-up failures end the process with the
// message on standard error. Release builds interpret no argument; test builds accept
// "--automation" so that WebKitWebDriver can drive the window.
int run_app(int argc, char** argv);

}  // namespace qv
