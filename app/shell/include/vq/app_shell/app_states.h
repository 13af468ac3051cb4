#pragma once
// The application's long-lived states as the run routine and the set-up create them. The areas
// that own them (shortcuts, audio, follow, reader, assistant, tray, documents, library, models)
// give them their behaviour; the shell only creates and registers them and reads the few fields
// its window and run events need. Mutable fields sit behind Guarded locks; any thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "vq/app_core/sqlite.h"
#include "vq/core/guarded.h"
#include "vq/desktop/service_states.h"

namespace vq::app {

// Hot-key id to action.
struct Registered {
  Guarded<std::map<uint32_t, std::string>> actions;
};

struct LiveVoiceSettings {
  std::atomic<uint32_t> silence_ms{400};
  std::atomic<bool> denoise{true};
  std::atomic<uint8_t> sensitivity{50};
};

struct AudioState {
  Guarded<bool> capture_running{false};  // the capture slot; the audio area puts its capture here
  LiveVoiceSettings voice;
};

struct FollowState {
  Guarded<uint64_t> session_counter{0};
};

// The reader settings a reading starts with.
nlohmann::ordered_json default_reader_settings();

struct ReaderData {
  std::optional<uint64_t> session;
  std::string script;
  nlohmann::ordered_json settings = default_reader_settings();
};

struct ReaderState {
  Guarded<ReaderData> data;
};

struct AssistantState {
  Guarded<bool> server_running{false};  // the server slot; the exit path only tries its lock
  std::atomic<uint32_t> activity{0};
  std::atomic<bool> busy{false}, cancel{false}, watchdog_started{false};
};

struct TrayState {
  std::atomic<bool> quitting{false};
  Guarded<std::optional<std::string>> last_theme;
};

struct DocumentsSettings {
  std::optional<std::filesystem::path> dir;
  uint32_t notice = 0;
};

struct DocumentsState {
  std::filesystem::path settings_path;
  std::filesystem::path default_dir;
  std::vector<std::filesystem::path> not_allowed_roots;
  Guarded<DocumentsSettings> settings;
};

struct LibraryStore {
  SqlitePtr connection;
  std::filesystem::path documents_dir;
};

struct Library {
  Guarded<std::optional<std::string>> user_id;
  Guarded<LibraryStore> store;
};

struct ModelsState {
  desktop::HttpClientSettings http;
  std::filesystem::path models_dir;
  Guarded<std::map<std::string, std::shared_ptr<std::atomic<bool>>>> downloads;
};

}  // namespace vq::app
