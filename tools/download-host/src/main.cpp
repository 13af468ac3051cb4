// Serves the files of a folder as a fake model download host on 127.0.0.1 until killed:
//   vq-download-host <ca.pem out> <folder> [--rate <bytes per second>] [--stall <model id>]...
// Each file <folder>/<id>/<name> is served at /quilex/models/<id>/<name>; the host and port are
// printed on the first line of standard output. --rate slows every body down; the files of a
// --stall model stop after their first 64 KiB and send nothing more.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "vq/tools/fake_download_host.h"

int main(int argc, char** argv) {
  uint64_t rate = 0;
  std::vector<std::string> stalled;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--rate") {
      rate = std::stoull(argv[i + 1]);
    } else if (option == "--stall") {
      stalled.emplace_back(argv[i + 1]);
    } else {
      argc = 0;
    }
  }
  if (argc < 3 || argc % 2 == 0) {
    std::cerr << "usage: vq-download-host <ca.pem out> <folder> [--rate <bytes/s>] [--stall <model id>]...\n";
    return 2;
  }
  auto host = vq::tools::FakeDownloadHost::start(argv[1]);
  if (!host) {
    std::cerr << host.error().message << "\n";
    return 1;
  }
  std::filesystem::path root = argv[2];
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::filesystem::path relative = std::filesystem::relative(it->path(), root);
    const std::string path = "/quilex/models/" + relative.generic_string();
    (*host)->serve(path, bytes.str());
    const std::string id = relative.begin()->string();
    if (std::find(stalled.begin(), stalled.end(), id) != stalled.end()) (*host)->stall_after(path, 65'536);
  }
  (*host)->throttle(rate);
  std::cout << (*host)->host() << std::endl;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
