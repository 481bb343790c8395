/*
 * Passes the arguments to run_app, which ends the process itself.
 */
#include "app/run.hpp"

int main(int argc, char** argv) {
  return qv::run_app(argc, argv);
}
