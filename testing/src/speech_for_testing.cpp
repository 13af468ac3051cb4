/*
 * Has espeak-ng write a WAV file and sox turn it into headerless mono 32-bit floats at the wanted
 * rate, then reads those bytes directly as samples. Both files live in a TempFolder that goes when
 * the function returns.
 */
#include "vq/testing/speech_for_testing.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "vq/testing/temp_folder.h"

extern char** environ;

namespace vq::testing {

bool run_for_testing(std::vector<std::string> argv) {
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // A program ended by a signal has no exit code and counts as failed.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<float> speech_for_testing(const std::string& text, const std::string& voice, int rate) {
  TempFolder folder("vq-speech");
  if (folder.path().empty()) return {};
  const std::string wav = (folder.path() / "speech.wav").string();
  const std::string raw = (folder.path() / "speech.f32").string();
  std::vector<float> out;
  // sox runs only once espeak-ng has succeeded. Its gain of -3 dB scales the samples to about 0.71
  // of their level.
  if (run_for_testing({"espeak-ng", "-v", voice, "-s", "150", "-w", wav, text}) &&
      run_for_testing({"sox", wav, "-r", std::to_string(rate), "-c", "1", "-e", "floating-point", "-b", "32",
                       "-t", "raw", raw, "gain", "-3"})) {
    std::ifstream in(raw, std::ios::binary);
    in.seekg(0, std::ios::end);
    auto bytes = static_cast<size_t>(in.tellg());
    in.seekg(0);
    // The raw file has no header, so its size gives the sample count: 64000 bytes make 16000
    // floats, one second at a rate of 16000.
    out.resize(bytes / sizeof(float));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(float)));
  }
  return out;
}

}  // namespace vq::testing
