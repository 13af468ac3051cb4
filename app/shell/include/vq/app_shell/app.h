#pragma once
// Entry of the desktop program.

namespace vq::app {

// Runs the program with the process's arguments; returns the exit code.
int run_app(int argc, char** argv);

}  // namespace vq::app
