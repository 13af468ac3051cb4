// Serves the files of a folder as a fake model download host on 127.0.0.1 until killed:
//   vq-download-host <ca.pem out> <folder>
// Each file <folder>/<id>/<name> is served at /quilex/models/<id>/<name>; the host and port are
// printed on the first line of standard output.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "vq/tools/fake_download_host.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: vq-download-host <ca.pem out> <folder>\n";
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
    (*host)->serve("/quilex/models/" + std::filesystem::relative(it->path(), root).generic_string(),
                   bytes.str());
  }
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
