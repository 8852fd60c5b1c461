// The application handle that command handlers receive: the process's services (built in `main`,
// shell/services.h), where events go, the program's folders, and the shell services (dialogs,
// opener, ...) that later layers attach. Shared by every thread; members are set up once at
// start-up and not replaced afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kv::platform {
class DialogService;
}  // namespace kv::platform

namespace kv::shell {

struct Services;

// Delivers a named event with one JSON payload to every web view (or, headless, to the harness).
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // Hands on at once whatever was emitted before and is still held back (event_batches.h).
  virtual void flush() {}
};

struct AppPaths {
  std::filesystem::path local_data;  // $XDG_DATA_HOME/com.kestrowvantel.tabulo  (LocalAppData)
  std::filesystem::path roaming;     // $XDG_CONFIG_HOME/com.kestrowvantel.tabulo (RoamingAppData)
  std::filesystem::path resources;   // folder of the executable
};

inline constexpr std::string_view kAppId = "com.kestrowvantel.tabulo";
inline constexpr std::string_view kProductName = "Kestrow Vantel Tabulo";
std::string_view app_version();

// The user's folders as the environment names them, settled once at start, before any thread
// runs: a relative HOME is made absolute against the folder the program starts in (so that every
// later reader of it, this program's and the libraries', means one folder), and a relative XDG
// base folder is dropped, as the XDG rules say to ignore one.
void settle_user_folders();

// Folders per the XDG rules (always absolute); empty paths when HOME and the XDG variables are all
// unset.
AppPaths resolve_app_paths();

struct App {
  explicit App(Services& services) : services(services) {}

  Services& services;
  EventSink* events = nullptr;
  AppPaths paths;
  // Set by the windowed shell: closes the window, then restarts into an installed update. Empty
  // (headless): the update restarts the process at once.
  std::function<void()> request_restart;
  // Set by the windowed shell: the page's answer to the window's question before it closes or
  // restarts (`close` true: stop the running work); false when that question is not being asked.
  // Main thread.
  std::function<bool(std::uint64_t number, bool close)> answer_close_question;
  // The built-in services' settings of the application context (the update feed and its key).
  std::string plugin_settings_json;
  // File and folder pickers: the window's (GTK's choosers) or a test's; null without a window
  // (headless), where every dialog fails.
  platform::DialogService* dialogs = nullptr;
  // The sign-in service the page signs in at when it is not the region's user pool (the loopback
  // stand-in of a test or local run); the connection test checks this one. Empty: the region's.
  std::string sign_in_endpoint;

  void emit(std::string_view event, std::string payload_json) const {
    if (events) events->emit(event, std::move(payload_json));
  }
  // Before an answer goes out: every event emitted before it goes first.
  void flush_events() const {
    if (events) events->flush();
  }
};

}  // namespace kv::shell
