// Serves the files of a folder as a fake download host on 127.0.0.1 until killed:
//   vq-download-host <ca.pem out> <folder> [--updates <folder>]
// Each file <folder>/<id>/<name> is served at /quilex/models/<id>/<name>; with --updates, each file
// <updates>/<name> at /quilex/beta/<name> (the update feed and its installer). SIGHUP reads the
// folders again, so a test can change what the host offers. The host and port are printed on the
// first line of standard output.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>

#include "vq/tools/fake_download_host.h"

namespace {

// Serves every regular file under `root` at `prefix` followed by its relative path.
void serve_folder(vq::tools::FakeDownloadHost& host, const std::filesystem::path& root,
                  const std::string& prefix) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    host.serve(prefix + std::filesystem::relative(it->path(), root).generic_string(), bytes.str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 5 && std::string_view(argv[3]) == "--updates")) {
    std::cerr << "usage: vq-download-host <ca.pem out> <folder> [--updates <folder>]\n";
    return 2;
  }
  // Blocked before the server's threads start, so only sigwait below takes them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  auto host = vq::tools::FakeDownloadHost::start(argv[1]);
  if (!host) {
    std::cerr << host.error().message << "\n";
    return 1;
  }
  const auto serve_all = [&] {
    serve_folder(**host, argv[2], "/quilex/models/");
    if (argc == 5) serve_folder(**host, argv[4], "/quilex/beta/");
  };
  serve_all();
  std::cout << (*host)->host() << std::endl;
  int sig = 0;
  while (sigwait(&set, &sig) == 0 && sig == SIGHUP) serve_all();
  return 0;
}
