// Serves the files of a folder as a fake download host on 127.0.0.1 until killed:
//   vq-download-host <ca.pem out> <folder> [--updates <folder>] [--rate <bytes per second>]
//                    [--stall <model id>]...
// Each file <folder>/<id>/<name> is served at /quilex/models/<id>/<name>; with --updates, each file
// <updates>/<name> at /quilex/beta/<name> (the update feed and its installer). SIGHUP reads the
// folders again, so a test can change what the host offers. --rate slows every body down; the files
// of a --stall model stop after their first 64 KiB and send nothing more. The host and port are
// printed on the first line of standard output.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "vq/tools/fake_download_host.h"

namespace {

// Serves every regular file under `root` at `prefix` followed by its relative path; the files of a
// model in `stalled` stop after their first 64 KiB.
void serve_folder(vq::tools::FakeDownloadHost& host, const std::filesystem::path& root, const std::string& prefix,
                  const std::vector<std::string>& stalled) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::filesystem::path relative = std::filesystem::relative(it->path(), root);
    const std::string path = prefix + relative.generic_string();
    host.serve(path, bytes.str());
    const std::string id = relative.begin()->string();
    if (std::find(stalled.begin(), stalled.end(), id) != stalled.end()) host.stall_after(path, 65'536);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string updates;
  uint64_t rate = 0;
  std::vector<std::string> stalled;
  bool usage = argc < 3 || argc % 2 == 0;
  for (int i = 3; !usage && i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--updates") {
      updates = argv[i + 1];
    } else if (option == "--rate") {
      rate = std::stoull(argv[i + 1]);
    } else if (option == "--stall") {
      stalled.emplace_back(argv[i + 1]);
    } else {
      usage = true;
    }
  }
  if (usage) {
    std::cerr << "usage: vq-download-host <ca.pem out> <folder> [--updates <folder>] [--rate <bytes/s>] "
                 "[--stall <model id>]...\n";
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
    serve_folder(**host, argv[2], "/quilex/models/", stalled);
    if (!updates.empty()) serve_folder(**host, updates, "/quilex/beta/", {});
  };
  serve_all();
  (*host)->throttle(rate);
  std::cout << (*host)->host() << std::endl;
  int sig = 0;
  while (sigwait(&set, &sig) == 0 && sig == SIGHUP) serve_all();
  return 0;
}
