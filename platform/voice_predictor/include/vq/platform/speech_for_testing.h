#pragma once
// Test helper: speech synthesised by espeak-ng and brought to a given rate by sox, as mono floats
// in [-1, 1]. Both programs run with an argument list (no shell) in a temporary folder.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace vq::testing {

inline bool run_for_testing(std::vector<std::string> argv) {
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Empty when either program fails.
inline std::vector<float> speech_for_testing(const std::string& text, const std::string& voice, int rate) {
  char pattern[] = "/tmp/vq-speech.XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) return {};
  std::string wav = std::string(dir) + "/speech.wav";
  std::string raw = std::string(dir) + "/speech.f32";
  std::vector<float> out;
  if (run_for_testing({"espeak-ng", "-v", voice, "-s", "150", "-w", wav, text}) &&
      run_for_testing({"sox", wav, "-r", std::to_string(rate), "-c", "1", "-e", "floating-point", "-b", "32",
                       "-t", "raw", raw, "gain", "-3"})) {
    std::ifstream in(raw, std::ios::binary);
    in.seekg(0, std::ios::end);
    auto bytes = static_cast<size_t>(in.tellg());
    in.seekg(0);
    out.resize(bytes / sizeof(float));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(float)));
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return out;
}

}  // namespace vq::testing
