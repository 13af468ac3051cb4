#pragma once
// LlmServer: one running local model server (llama-server) child process, listening on a loopback
// port chosen for it and requiring the run's key, which it receives only through LLAMA_API_KEY.
// The child cannot outlive the program: it is forked by a keeper thread that lives exactly as long
// as the child, with PR_SET_PDEATHSIG(SIGKILL), so it is killed when the program ends in any way
// (exit, crash, kill -9). Liveness and termination go through a pidfd, never a reusable pid.
//
// start_llm_server blocks up to 180 s and must run off the window loop. An LlmServer is owned by one
// holder at a time (the assistant's server slot, under its lock); dropping it stops the child.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vq/core/llm_client.h"

namespace vq {

inline constexpr std::chrono::seconds kLlmHealthDeadline{180};
inline constexpr std::chrono::milliseconds kLlmHealthPoll{250};
inline constexpr std::chrono::seconds kLlmHealthRequestLimit{2};
inline constexpr std::chrono::seconds kLlmGpuTimeout{300};
inline constexpr std::chrono::seconds kLlmCpuTimeout{1200};

class LlmServer {
 public:
  struct Child;  // the keeper thread and the child's pidfd
  LlmServer(std::unique_ptr<Child> child, LlmEndpoint endpoint);
  LlmServer(LlmServer&&) noexcept;
  LlmServer& operator=(LlmServer&&) noexcept;
  LlmServer(const LlmServer&) = delete;
  LlmServer& operator=(const LlmServer&) = delete;
  ~LlmServer();  // terminates the child and waits for it
  // A record without a process, for tests of the slot's holders.
  static LlmServer without_process_for_testing(LlmEndpoint endpoint);

  const LlmEndpoint& endpoint() const { return endpoint_; }
  // True while the child process has not exited (false when its state cannot be read).
  bool running() const;
  int pid() const;

  // Kills the child (SIGKILL), waits for it without a time limit and wipes the key. Failures are
  // ignored; a child that already exited counts as stopped. Idempotent.
  void terminate();

 private:
  std::unique_ptr<Child> child_;
  LlmEndpoint endpoint_;
};

// The 20 arguments after the program path: --host 127.0.0.1 --port <port> --model <path>
// --ctx-size 16384 --gpu-layers 99|0 --parallel 1 --reasoning off --no-webui --no-slots --no-mmproj
// --no-warmup --offline --log-disable.
std::vector<std::string> llm_server_args(uint16_t port, const std::filesystem::path& model, bool cpu_only);

// Starts `program` on `model` and waits until GET /health answers 200 (polled every 250 ms for up to
// 180 s). kStartFailed when no port can be reserved or the program cannot be started; kNotReady when
// the child exits or never becomes healthy (the child is then killed and reaped).
LlmResult<LlmServer> start_llm_server(const std::filesystem::path& program,
                                      const std::filesystem::path& model, bool cpu_only);

// Stops the server in `slot`, when there is one, and leaves the slot empty.
void stop_llm_server(std::optional<LlmServer>& slot);

}  // namespace vq
