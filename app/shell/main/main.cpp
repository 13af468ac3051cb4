/*
 * Passes the process arguments to run_app and returns its exit code.
 */
#include "vq/app_shell/app.h"

int main(int argc, char** argv) { return vq::app::run_app(argc, argv); }
