#pragma once
// Speech synthesised by espeak-ng and brought to a given rate by sox, as mono floats in [-1, 1],
// for tests of the capture chain and the voice predictor. Both programs run with an argument list
// (no shell). Any thread.

#include <string>
#include <vector>

namespace vq::testing {

// Runs `argv` (the program looked up on PATH) and waits for it; true when it exits with 0.
bool run_for_testing(std::vector<std::string> argv);

// `text` read by `voice` at `rate` samples per second; empty when either program fails.
std::vector<float> speech_for_testing(const std::string& text, const std::string& voice, int rate);

}  // namespace vq::testing
