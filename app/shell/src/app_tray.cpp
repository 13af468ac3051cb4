/*
 * Keeps the tray's menu, tooltip and icon in step with the page and the desktop theme, and turns
 * tray clicks into window calls, events or an exit. The page sends a full model through
 * tray_update, or a two-item one through tray_gate; each is checked whole before the tray is
 * touched and replaces the previous menu. Item ids set there come back through on_tray_menu_event.
 * Theme readings come from the watcher, from pointer entry and from menu updates, and meet in
 * apply_tray_theme, which compares them with the last theme kept in TrayState so that an unchanged
 * one costs no redraw.
 */
#include "vq/app_shell/app_tray.h"

#include <charconv>
#include <condition_variable>
#include <mutex>

#include "menu_text.h"
#include "vq/base/thread_name.h"
#include "vq/core/events.h"
#include "vq/core/strict_json.h"
#include "vq/desktop/product.h"

namespace vq::app {
namespace {

using platform::TrayMenuEntry;
using Kind = TrayMenuEntry::Kind;

TrayTheme theme_of(bool light) { return light ? TrayTheme::kLight : TrayTheme::kDark; }

struct TrayLabels {
  std::string open, start, pause, protect, profile, check_updates, quit, tooltip;
};
struct TrayProfile {
  int64_t id = 0;
  std::string name;
};
// What the page sends for the full menu. Empty key texts mean that no shortcut is shown, and an
// empty active_profile means that no profile is checked.
struct TrayModel {
  TrayLabels labels;
  std::string start_keys, pause_keys;
  std::vector<TrayProfile> profiles;
  std::optional<int64_t> active_profile;
  bool is_protected = false;
  bool reading = false;
};
struct TrayGate {
  std::string open, quit;
};

Result<TrayLabels> read_labels(const json::Value& v) {
  TrayLabels l;
  // Each reader writes straight into a field of the local record, so the record must outlive the
  // RecordReader that holds these closures.
  auto text_into = [](std::string& field) {
    return [&field](const json::Value& m) { return json::assign(field, json::read_string(m)); };
  };
  json::RecordReader reader("TrayLabels", {{"open", text_into(l.open)},
                                           {"start", text_into(l.start)},
                                           {"pause", text_into(l.pause)},
                                           {"protect", text_into(l.protect)},
                                           {"profile", text_into(l.profile)},
                                           {"checkUpdates", text_into(l.check_updates)},
                                           {"quit", text_into(l.quit)},
                                           {"tooltip", text_into(l.tooltip)}});
  VQ_TRY_VOID(reader.read(v));
  return l;
}

// Checks shape and types only; tray_update refuses ids that are not positive and names that are
// not plain text.
Result<TrayProfile> read_profile(const json::Value& v) {
  TrayProfile p;
  json::RecordReader reader(
      "TrayProfile",
      {{"id", [&](const json::Value& m) { return json::assign(p.id, json::read_integer<int64_t>(m)); }},
       {"name", [&](const json::Value& m) { return json::assign(p.name, json::read_string(m)); }}});
  VQ_TRY_VOID(reader.read(v));
  return p;
}

Result<TrayModel> read_model(const json::Value& v) {
  TrayModel model;
  json::RecordReader reader(
      "TrayModel",
      {{"labels", [&](const json::Value& m) { return json::assign(model.labels, read_labels(m)); }},
       {"startKeys",
        [&](const json::Value& m) { return json::assign(model.start_keys, json::read_string(m)); }},
       {"pauseKeys",
        [&](const json::Value& m) { return json::assign(model.pause_keys, json::read_string(m)); }},
       {"profiles",
        [&](const json::Value& m) -> Result<void> {
          if (!m.is_array()) return json::invalid_type(m, "a sequence");
          for (const auto& item : m.items()) {
            // The first bad profile ends the whole read with its error, so a partly filled list
            // never reaches the menu.
            VQ_TRY(TrayProfile p, read_profile(item));
            model.profiles.push_back(std::move(p));
          }
          return ok();
        }},
       {"activeProfile",
        [&](const json::Value& m) {
          // The only member marked optional: a model without it still reads, and active_profile
          // stays empty.
          return json::assign(model.active_profile, json::read_optional(m, json::read_integer<int64_t>));
        },
        json::Presence::kOptional},
       {"protected",
        [&](const json::Value& m) { return json::assign(model.is_protected, json::read_bool(m)); }},
       {"reading", [&](const json::Value& m) { return json::assign(model.reading, json::read_bool(m)); }}});
  VQ_TRY_VOID(reader.read(v));
  return model;
}

Result<TrayGate> read_gate(const json::Value& v) {
  TrayGate gate;
  json::RecordReader reader(
      "TrayGate",
      {{"open", [&](const json::Value& m) { return json::assign(gate.open, json::read_string(m)); }},
       {"quit", [&](const json::Value& m) { return json::assign(gate.quit, json::read_string(m)); }}});
  VQ_TRY_VOID(reader.read(v));
  return gate;
}

// One answer for every refused text, id or count, so the page does not learn which value was at
// fault.
Error invalid_menu() { return Error(ErrorCode::kInvalidInput, "invalid tray menu"); }
Error tray_missing() { return Error(ErrorCode::kUnavailable, "tray missing"); }

// A tab parts the label from the keys: "Start" with "F9" gives "Start\tF9", and with no keys just
// "Start".
std::string menu_text_with_keys(const std::string& label, const std::string& keys) {
  return keys.empty() ? label : label + "\t" + keys;
}

TrayMenuEntry item(std::string id, std::string text, bool enabled = true) {
  return {Kind::kItem, std::move(id), std::move(text), enabled, false, {}};
}
TrayMenuEntry separator() { return {Kind::kSeparator, "", "", true, false, {}}; }

// The menu goes first; if it fails, the tooltip keeps its old text and the callers return before
// they refresh the icon.
Result<void> set_menu_and_tooltip(platform::Tray& tray, const std::vector<TrayMenuEntry>& entries,
                                  std::string_view tooltip) {
  VQ_TRY_VOID(tray.set_menu(entries));
  VQ_TRY_VOID(tray.set_tooltip(tooltip));
  return ok();
}

}  // namespace

// Swaps the icon only when the theme differs from the one last recorded. With dark recorded,
// another dark reading does nothing, while a light one is recorded and drawn. If the state cannot
// be locked, the icon stays as it is.
void apply_tray_theme(TrayState& state, platform::Tray& tray, TrayTheme theme) {
  bool changed = false;
  {
    auto locked = state.last_theme.lock();
    if (!locked) return;
    // The stored theme is itself optional: an empty one counts as changed, so the first reading is
    // drawn.
    if (!**locked || ***locked != theme) {
      **locked = theme;
      changed = true;
    }
  }
  // Drawn after the inner block has released the lock, so rendering and the tray call do not hold
  // up others that need the theme.
  if (changed) (void)tray.set_icon(render_tray_icon(theme));  // a failed swap waits for the next change
}

void refresh_tray_icon(TrayState& state, platform::Tray& tray, const ThemeReader& read_theme) {
  apply_tray_theme(state, tray, theme_of(read_theme()));
}

void on_tray_icon_event(TrayHost& host, TrayState& state, const ThemeReader& read_theme,
                        const platform::TrayIconEvent& event) {
  using platform::TrayIconEventKind;
  // Acting on the release alone makes a press and release count as one click.
  if (event.kind == TrayIconEventKind::kClick && event.button == platform::TrayMouseButton::kLeft &&
      event.state == platform::TrayButtonState::kUp) {
    host.show_main_window();
  } else if (event.kind == TrayIconEventKind::kPointerEnter) {
    // Pointer entry reads the theme anew, so the icon can be right before the watcher's next
    // round.
    if (auto* tray = host.find_tray()) refresh_tray_icon(state, *tray, read_theme);
  }
}

// Reads the number from ids such as "profile:7", the form tray_update builds. One leading sign is
// accepted and the rest must be digits to the end: "profile:-5" gives -5, while "profile:",
// "profile:7x" and "profile:+-5" give nothing. The submenu's own id "profiles" fails on the
// prefix.
std::optional<int64_t> parse_profile_menu_id(std::string_view menu_id) {
  constexpr std::string_view kPrefix = "profile:";
  if (menu_id.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view number = menu_id.substr(kPrefix.size());
  bool negative = false;
  if (!number.empty() && (number[0] == '+' || number[0] == '-')) {
    negative = number[0] == '-';
    number.remove_prefix(1);
  }
  if (number.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  // An unsigned parse takes no sign of its own, which is what refuses a second one; a number
  // beyond 64 bits comes back as an error.
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), magnitude);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  if (!negative && magnitude > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  // The negative side reaches one further than the positive: a magnitude of 9223372036854775808 is
  // allowed here only, as it is INT64_MIN.
  if (negative && magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
  // Negated while still unsigned, where wrapping is defined; negating INT64_MIN's magnitude as a
  // signed value would overflow.
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

void quit_from_tray(TrayHost& host, TrayState& state) {
  // Set before the exit is asked for, so whatever the request sets off already finds the flag
  // raised.
  state.quitting.exchange(true);
  host.request_exit(0);
}

// The ids must match those given to the entries in tray_update and tray_gate. An id that matches
// no branch and is no profile id is ignored. Failed emits are dropped, as a menu click has no
// caller to tell.
void on_tray_menu_event(TrayHost& host, TrayState& state, std::string_view id) {
  if (id == "open") {
    host.show_main_window();
  } else if (id == "quit") {
    quit_from_tray(host, state);
  } else if (id == "start") {
    (void)events::emit<events::kShortcutToMain>(host.events(), "start");
  } else if (id == "pause") {
    (void)events::emit<events::kReaderCommand>(host.events(), "toggle");
  } else if (id == "protect") {
    (void)events::emit<events::kTrayProtection>(host.events());
  } else if (id == "update") {
    host.show_main_window();
    host.spawn_update_check();
  } else if (auto profile = parse_profile_menu_id(id)) {
    (void)events::emit<events::kTrayProfile>(host.events(), *profile);
  }
}

// Rebuilds the whole menu from the page's model. All checks come before the tray is looked up, so
// a bad model is reported as invalid even when there is no tray.
CommandResult tray_update(TrayHost& host, TrayState& state, const ThemeReader& read_theme,
                          const CommandArgs& args) {
  VQ_TRY(TrayModel model, args.required("model", read_model));
  const TrayLabels& l = model.labels;
  for (const std::string* text : std::initializer_list<const std::string*>{
           &l.open, &l.start, &l.pause, &l.protect, &l.profile, &l.check_updates, &l.quit, &l.tooltip,
           &model.start_keys, &model.pause_keys}) {
    if (!detail::is_plain_text(*text)) return invalid_menu();
  }
  // Exactly 50 profiles still pass; 51 refuse the whole model instead of cutting the list.
  if (model.profiles.size() > 50) return invalid_menu();
  for (const auto& p : model.profiles) {
    if (p.id <= 0 || !detail::is_plain_text(p.name)) return invalid_menu();
  }
  platform::Tray* tray = host.find_tray();
  if (tray == nullptr) return tray_missing();

  // Without profiles the submenu stays in its place but is disabled.
  TrayMenuEntry profiles{Kind::kSubmenu, "profiles", l.profile, !model.profiles.empty(), false, {}};
  for (const auto& p : model.profiles) {
    // The check mark follows the id: with active profile 3, only entries with id 3 are checked,
    // and none if the list lacks it.
    profiles.children.push_back({Kind::kCheckItem,
                                 "profile:" + std::to_string(p.id),
                                 p.name,
                                 true,
                                 model.active_profile && *model.active_profile == p.id,
                                 {}});
  }
  // Start and pause are enabled in turn: while reading is true only pause can be chosen, otherwise
  // only start.
  std::vector<TrayMenuEntry> entries = {
      item("open", l.open),
      item("start", menu_text_with_keys(l.start, model.start_keys), !model.reading),
      item("pause", menu_text_with_keys(l.pause, model.pause_keys), model.reading),
      separator(),
      // Nothing hides the reader from screen capture on this system: the item never claims it.
      {Kind::kCheckItem, "protect", l.protect, false, false, {}},
      std::move(profiles),
      separator(),
      item("update", l.check_updates),
      item("quit", l.quit),
  };
  VQ_TRY_VOID(set_menu_and_tooltip(*tray, entries, l.tooltip));
  refresh_tray_icon(state, *tray, read_theme);
  return nullptr;
}

// Puts up the reduced menu with open and quit alone. It stays until the next tray_update replaces
// it. The gate carries no tooltip, so the product's display name is used.
CommandResult tray_gate(TrayHost& host, TrayState& state, const ThemeReader& read_theme,
                        const CommandArgs& args) {
  VQ_TRY(TrayGate gate, args.required("gate", read_gate));
  if (!detail::is_plain_text(gate.open) || !detail::is_plain_text(gate.quit)) return invalid_menu();
  platform::Tray* tray = host.find_tray();
  if (tray == nullptr) return tray_missing();
  VQ_TRY_VOID(set_menu_and_tooltip(*tray, {item("open", gate.open), separator(), item("quit", gate.quit)},
                                   velmora_desktop::product().display_name));
  refresh_tray_icon(state, *tray, read_theme);
  return nullptr;
}

// Splits one reader in two: the first asks the real source and remembers the answer, the second
// returns the last answer without asking. Until the first has run, the second says false, which
// theme_of turns into dark. The shared atomic lets the two be used on different threads and
// outlive each other.
TrayThemeReaders remembering_theme_reader(ThemeReader read) {
  auto light = std::make_shared<std::atomic<bool>>(false);
  return {[light, read = std::move(read)] {
            const bool now = read();
            light->store(now);
            return now;
          },
          [light] { return light->load(); }};
}

// Polls the theme about once a second on a thread of its own, so a slow read does not block the
// loop; finding and changing the tray is dispatched through the host. The thread and the posted
// closures hold plain references, so host and state must outlive both.
TrayThemeWatcher::TrayThemeWatcher(TrayHost& host, TrayState& state, ThemeReader read_theme)
    : thread_([&host, &state, read_theme = std::move(read_theme)](std::stop_token stop) {
        set_current_thread_name("vq-tray-theme");
        std::mutex mutex;
        std::condition_variable_any wake;
        while (!stop.stop_requested()) {
          TrayTheme theme = theme_of(read_theme());
          // The read may take a while; a stop asked for meanwhile must not post more work.
          if (stop.stop_requested()) break;
          host.dispatch([&host, &state, theme] {
            if (auto* tray = host.find_tray()) apply_tray_theme(state, *tray, theme);
          });
          std::unique_lock lock(mutex);
          // The predicate is never true, so a stray wake-up does not shorten the pause; only the
          // timeout or the stop request ends it, the latter at once. The local mutex is there
          // because the wait needs a lock.
          wake.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
        }
      }) {}

TrayThemeWatcher::~TrayThemeWatcher() = default;  // jthread asks the loop to stop and joins

// Records the theme of the first icon before the tray is made, so the watcher's first equal
// reading redraws nothing. The handlers keep references to host and state, which must therefore
// outlive the tray.
Result<std::unique_ptr<platform::Tray>> create_tray(TrayHost& host, TrayState& state, ThemeReader read_theme,
                                                    const TrayFactory& make_tray) {
  TrayTheme theme = theme_of(read_theme());
  VQ_TRY(auto locked, state.last_theme.lock());
  *locked = theme;
  platform::TrayOptions options;
  options.id = std::string(velmora_desktop::product().app_key);
  options.title = std::string(velmora_desktop::product().display_name);
  options.tooltip = options.title;
  options.icon = render_tray_icon(theme);
  options.on_menu = [&host, &state](std::string_view id) { on_tray_menu_event(host, state, id); };
  options.on_icon_event = [&host, &state, read_theme](const platform::TrayIconEvent& e) {
    on_tray_icon_event(host, state, read_theme, e);
  };
  options.on_host = [&host, &state](bool on) {
    // Stored before the event goes out, so a listener that looks at the state finds the new value.
    state.host = on;
    (void)events::emit<events::kTrayHost>(host.events(), on);
    // A hidden main window with no tray to bring it back would leave the program out of reach.
    if (!on && host.main_window_hidden()) host.show_main_window();
  };
  return make_tray(std::move(options));
}

}  // namespace vq::app
