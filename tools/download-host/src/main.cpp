// Serves the files of a folder as a fake download host on 127.0.0.1 until killed:
//   vq-download-host <ca.pem out> <folder> [--updates <folder>] [--rate <bytes per second>]
//                    [--stall <model id or update file name>]...
//   vq-download-host <ca.pem out> <folder> [--drip-bytes <model id>]... [--drip-lines <model id>]...
//                    [--line-interval <ms>]
// Each file <folder>/<id>/<name> is served at /quilex/models/<id>/<name>; with --updates, each file
// <updates>/<name> at /quilex/beta/<name> (the update feed and its installer). SIGHUP reads the
// folders again, so a test can change what the host offers. --rate slows every body down; the files
// of a --stall model, and a --stall update file, stop after their first 64 KiB and send nothing
// more. With a --drip option the host serves no file: the files of a --drip-bytes model get a head
// without end sent a byte every 100 ms, those of a --drip-lines model one header line every 10 s (or
// --line-interval), and any other path a 404. The host and port are printed on the first line of
// standard output.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "vq/tools/dripping_host.h"
#include "vq/tools/fake_download_host.h"

namespace {

// Serves every regular file under `root` at `prefix` followed by its relative path; the files whose
// first path part (a model's folder, an update file) is in `stalled` stop after their first 64 KiB.
void serve_folder(vq::tools::FakeDownloadHost& host, const std::filesystem::path& root,
                  const std::string& prefix, const std::vector<std::string>& stalled) {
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

// Runs a dripping host for the given models until SIGINT or SIGTERM.
int drip(const char* ca_pem, const std::vector<std::string>& bytes, const std::vector<std::string>& lines,
         std::chrono::milliseconds line_interval, const sigset_t& set) {
  auto host = vq::tools::DrippingHost::start(ca_pem);
  if (!host) {
    std::cerr << host.error().message << "\n";
    return 1;
  }
  for (const auto& id : bytes) {
    (*host)->drip("/quilex/models/" + id + "/", vq::tools::DrippingHost::Drip::kBytes,
                  std::chrono::milliseconds(100));
  }
  for (const auto& id : lines) {
    (*host)->drip("/quilex/models/" + id + "/", vq::tools::DrippingHost::Drip::kLines, line_interval);
  }
  std::cout << (*host)->host() << std::endl;
  int sig = 0;
  while (sigwait(&set, &sig) == 0 && sig == SIGHUP) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string updates;
  uint64_t rate = 0;
  std::vector<std::string> stalled, drip_bytes, drip_lines;
  uint64_t line_interval_ms = 10'000;
  bool usage = argc < 3 || argc % 2 == 0;
  for (int i = 3; !usage && i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--updates") {
      updates = argv[i + 1];
    } else if (option == "--rate") {
      rate = std::stoull(argv[i + 1]);
    } else if (option == "--stall") {
      stalled.emplace_back(argv[i + 1]);
    } else if (option == "--drip-bytes") {
      drip_bytes.emplace_back(argv[i + 1]);
    } else if (option == "--drip-lines") {
      drip_lines.emplace_back(argv[i + 1]);
    } else if (option == "--line-interval") {
      line_interval_ms = std::stoull(argv[i + 1]);
    } else {
      usage = true;
    }
  }
  if (usage) {
    std::cerr << "usage: vq-download-host <ca.pem out> <folder> [--updates <folder>] [--rate <bytes/s>] "
                 "[--stall <model id or update file>]...\n"
                 "       vq-download-host <ca.pem out> <folder> [--drip-bytes <model id>]... "
                 "[--drip-lines <model id>]... [--line-interval <ms>]\n";
    return 2;
  }
  // Blocked before the server's threads start, so only sigwait below takes them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  if (!drip_bytes.empty() || !drip_lines.empty()) {
    return drip(argv[1], drip_bytes, drip_lines, std::chrono::milliseconds(line_interval_ms), set);
  }
  auto host = vq::tools::FakeDownloadHost::start(argv[1]);
  if (!host) {
    std::cerr << host.error().message << "\n";
    return 1;
  }
  const auto serve_all = [&] {
    serve_folder(**host, argv[2], "/quilex/models/", stalled);
    if (!updates.empty()) serve_folder(**host, updates, "/quilex/beta/", stalled);
  };
  serve_all();
  (*host)->throttle(rate);
  std::cout << (*host)->host() << std::endl;
  int sig = 0;
  while (sigwait(&set, &sig) == 0 && sig == SIGHUP) serve_all();
  return 0;
}
