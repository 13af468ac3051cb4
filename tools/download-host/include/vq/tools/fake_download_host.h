#pragma once
// A fake of the model download host for tests: HTTPS on 127.0.0.1 with a certificate authority made
// when it starts (its PEM is written where the test says, for the client to trust), serving files
// under the paths the test registers. It honours Range requests like the real host and can be told
// to answer 200 to a range request, to corrupt or lengthen a file, to cut a response off after some
// bytes, or to hold a response after some bytes until the test releases it. It records every
// request. All methods may be called from any thread; the server runs on its own threads.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vq/base/result.h"

namespace vq::tools {

class FakeDownloadHost {
 public:
  struct Request {
    std::string path;
    std::string range;  // the Range header, empty when none
  };

  // Starts listening on 127.0.0.1 on a free port and writes the CA certificate to `ca_pem_path`.
  static Result<std::unique_ptr<FakeDownloadHost>> start(const std::filesystem::path& ca_pem_path);
  ~FakeDownloadHost();  // releases any held response and stops the server

  // "127.0.0.1:<port>".
  std::string host() const;

  // Serves `content` under `path` ("/quilex/models/<id>/<file>").
  void serve(const std::string& path, std::string content);
  // Answers 200 with the whole file even to a range request.
  void ignore_ranges(const std::string& path, bool ignore);
  // Answers range requests with 206 but this Content-Range value (and the whole file).
  void misstate_content_range(const std::string& path, std::string content_range);
  // Serves the file with one byte changed (same length).
  void corrupt(const std::string& path, bool corrupt);
  // Answers `status` with the file as its body (0: the usual 200 or 206).
  void answer_status(const std::string& path, int status);
  // Serves the file with one extra byte at the end.
  void append_extra_byte(const std::string& path, bool extra);
  // The next response for `path` closes the connection after `n_bytes` of its body.
  void cut_off_once(const std::string& path, uint64_t n_bytes);
  // The next response for `path` stops after `n_bytes` of its body until release() is called.
  void hold_once(const std::string& path, uint64_t n_bytes);
  // Waits until a response is being held (true), or gives up after a generous safety limit so a
  // broken test fails instead of hanging (false).
  bool wait_until_held();
  // Lets a held response continue.
  void release();
  // Every response for `path` stops after `n_bytes` of its body and sends nothing more until the
  // host stops (a server that stalls).
  void stall_after(const std::string& path, uint64_t n_bytes);
  // Sends every body at about this many bytes a second (0: as fast as possible).
  void throttle(uint64_t bytes_per_second);

  std::vector<Request> requests() const;
  void clear_requests();

  struct Impl;

 private:
  explicit FakeDownloadHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vq::tools
