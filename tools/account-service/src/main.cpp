// vq-account-service --db PATH --publishable-key KEY [--port N] [--port-file PATH] [--ready-fd N]
//                    [--access-ttl SECONDS] [--callback-scheme S] [--log PATH] [--test-control]
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "service.h"

int main(int argc, char** argv) {
  vq::account_service::ServiceOptions options;
  auto usage = [] {
    std::fprintf(
        stderr,
        "usage: vq-account-service --db PATH --publishable-key KEY [--port N] [--port-file PATH] "
        "[--ready-fd N] [--access-ttl SECONDS] [--callback-scheme S] [--log PATH] [--test-control]\n");
    return 2;
  };
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Takes the following argument and moves i past it: for "--db a.db" at i = 1 it returns
    // argv[2] and leaves i at 2, so the loop goes on at 3. A missing value gives null.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* value = nullptr;
    // The one option without a value, so it is handled before next() can swallow the argument
    // after it.
    if (arg == "--test-control") {
      options.test_control = true;
      continue;
    }
    if ((value = next()) == nullptr) return usage();
    if (arg == "--db")
      options.db_path = value;
    else if (arg == "--publishable-key")
      options.publishable_key = value;
    else if (arg == "--port")
      options.port = std::atoi(value);
    else if (arg == "--port-file")
      options.port_file = value;
    else if (arg == "--ready-fd")
      options.ready_fd = std::atoi(value);
    else if (arg == "--callback-scheme")
      options.callback_scheme = value;
    else if (arg == "--log")
      options.log_path = value;
    else if (arg == "--access-ttl")
      options.access_ttl_seconds = std::atol(value);
    else
      return usage();
  }
  // An empty key is refused because a request without an apikey header reads as an empty string
  // and would then match it.
  if (options.db_path.empty() || options.publishable_key.empty() || options.port < 0 || options.port > 65535)
    return usage();
  try {
    return vq::account_service::run_service(options);
  } catch (const std::exception& e) {
    // Start-up failures such as a database that cannot be opened end with exit code 1; a usage
    // error gives 2.
    std::fprintf(stderr, "[account-service] %s\n", e.what());
    return 1;
  }
}
