#pragma once
// The local account service: the authentication interface (authorize page, token grants pkce and
// refresh_token, e-mailed one-time codes, logout) and the REST interface over its tables and
// remote procedures, on 127.0.0.1 only. One-time codes are written to the log instead of being
// mailed; nothing else is e-mailed (no sign-in links). With test control on, "/_test/..." lets tests inject
// failures (status, delay, cut-off or padded body), read what was sent, and change the release policy,
// documents and sessions.

#include <memory>
#include <string>

namespace vq::account_service {

struct ServiceOptions {
  std::string db_path;
  int port = 0;  // 0: any free port
  std::string port_file;
  int ready_fd = -1;  // when set, the port and a line break are written here, then it is closed
  std::string publishable_key;
  long access_ttl_seconds = 3600;
  bool test_control = false;
  // The scheme of the program's deep-link callback, the only non-loopback sign-in redirect.
  std::string callback_scheme = "velmora-quilex";
  // When set, the log (with the one-time codes) goes to this file, created 0600, not to stderr.
  std::string log_path;
};

// Binds, writes the port file, serves until SIGINT/SIGTERM. Returns the process exit code.
int run_service(const ServiceOptions& options);

}  // namespace vq::account_service
