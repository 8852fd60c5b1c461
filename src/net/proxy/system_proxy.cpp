// The system proxy configuration on Linux: the GNOME desktop's proxy settings read through the
// `gsettings` tool (no display needed), else the proxy environment variables.
#include "net/proxy/system_proxy.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <vector>

#include "core/text.h"

extern char** environ;

namespace kv::net::proxy {
namespace {

bool blank(std::string_view s) { return text::trim(s).empty(); }

// Turns blank text into none, so a blank setting and a missing one look the same to callers. Other
// text comes back untrimmed.
std::optional<std::string> present(std::string s) {
  if (blank(s)) return std::nullopt;
  return s;
}

// A variable that is set but blank counts as unset, which lets config() go on to the next spelling
// of the name.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return present(v);
}

// Runs `argv` without a shell and returns its standard output, or none when it cannot be started,
// fails, or does not finish within the limit.
std::optional<std::string> run_capture(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the started program. The copy that adddup2 makes on
  // standard output does not carry the flag, so that one stays open there.
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  // The pointers refer to the strings in `argv`, which must stay alive and unchanged until the
  // spawn call returns. The list has to end with a null pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must give up its own write end: read() reports end of file only once no write end
  // is open, and the loop below would otherwise run until the limit.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  // One deadline covers the whole run. The time left is worked out anew each round, so neither
  // interrupted calls nor output arriving in small pieces can extend it.
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // This check also keeps a negative time-out from reaching poll(), which would take it as
    // waiting without limit.
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      timed_out = r == 0;
      break;
    }
    char buf[4096];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // Stops collecting once the output passes 1 MiB (1,048,576 bytes).
    if (out.size() > (1u << 20)) break;
  }
  // Closing the read end before waiting means a child that is still writing gets a broken pipe
  // instead of blocking on a full one.
  close(fds[0]);
  // The child has not been waited for yet, so `pid` still belongs to it. Without the kill,
  // waitpid() below could block well past the limit.
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// One GVariant text value as gsettings prints it: 'text', "text", [ ... ], numbers, booleans.
struct GValue {
  std::string text;                // strings, numbers and booleans
  std::vector<std::string> items;  // string arrays
};

// Reads the quoted text whose opening quote is at `i`, which must be inside `s`, and appends it to
// `out` without quotes. Returns the index after the closing quote. When that quote is missing the
// result is s.size() + 1, so callers must compare with < and not with equality.
std::size_t parse_gstring(std::string_view s, std::size_t i, std::string& out) {
  char q = s[i++];
  while (i < s.size() && s[i] != q) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      ++i;
      switch (s[i]) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        // Any other escaped character stands for itself, so 'a\'b' gives a'b.
        default:
          out += s[i];
      }
    } else {
      out += s[i];
    }
    ++i;
  }
  return i + 1;
}

GValue parse_gvalue(std::string_view s) {
  GValue v;
  s = text::trim(s);
  // An empty string array is printed with its type, as "@as []". Dropping the prefix lets the
  // bracket branch handle it and leave `items` empty.
  if (s.starts_with("@as ")) s.remove_prefix(4);
  if (!s.empty() && (s.front() == '\'' || s.front() == '"')) {
    parse_gstring(s, 0, v.text);
  } else if (!s.empty() && s.front() == '[') {
    std::size_t i = 1;
    while (i < s.size() && s[i] != ']') {
      if (s[i] == '\'' || s[i] == '"') {
        std::string item;
        i = parse_gstring(s, i, item);
        v.items.push_back(std::move(item));
      } else {
        // Commas and spaces between the quoted items are skipped.
        ++i;
      }
    }
  } else {
    auto sp = s.rfind(' ');  // "uint32 0" → "0"
    v.text = std::string(sp == std::string_view::npos ? s : s.substr(sp + 1));
  }
  return v;
}

class DesktopDiscovery : public ProxyDiscovery {
 public:
  std::optional<SystemProxyConfig> config() override {
    auto out =
        run_capture({"gsettings", "list-recursively", "org.gnome.system.proxy"}, std::chrono::milliseconds(3000));
    // A mode line shows that the desktop replied. With mode 'none' the result is then an empty
    // configuration, not "unavailable".
    bool answered = out && out->find(" mode ") != std::string::npos;
    SystemProxyConfig c;
    if (auto desktop = out ? desktop_proxy_config(*out) : std::nullopt) c = *desktop;
    // Reached when gsettings failed and also when it gave no proxy, as with mode 'none'. Any
    // desktop setting found keeps the environment out entirely.
    if (!c.autoConfigUrl && !c.autoDetect && !c.proxy) {
      // The environment's proxy variables stand in for a static system proxy.
      std::vector<std::string> entries;
      // The upper-case name wins, and the order of the entries is the order of preference.
      // HTTPS_PROXY=a:1 with ALL_PROXY=b:2 gives "https=a:1;https=b:2".
      if (auto v = env("HTTPS_PROXY") ? env("HTTPS_PROXY") : env("https_proxy")) entries.push_back("https=" + *v);
      if (auto v = env("ALL_PROXY") ? env("ALL_PROXY") : env("all_proxy")) entries.push_back("https=" + *v);
      if (auto v = env("http_proxy")) entries.push_back("http=" + *v);
      if (!entries.empty()) {
        answered = true;
        c.proxy = text::join(entries, ";");
        // The bypass list is read only together with a proxy from the environment, so it is never
        // combined with desktop settings.
        c.proxyBypass = env("NO_PROXY") ? env("NO_PROXY") : env("no_proxy");
      }
    }
    if (!answered) return std::nullopt;
    return c;
  }

  // There is no script engine on this machine: a configuration script cannot be run, and network
  // discovery finds nothing to run either.
  AutoProxyResult resolve(const std::string&, const SystemProxyConfig& cfg) override {
    if (cfg.autoConfigUrl) return AutoProxyResult::failed(std::string(kReasonScriptRun));
    return AutoProxyResult::failed(std::string(kReasonWpadNotFound));
  }
};

}  // namespace

std::shared_ptr<ProxyDiscovery> desktop_proxy_discovery() { return std::make_shared<DesktopDiscovery>(); }

std::optional<SystemProxyConfig> system_proxy_config(ProxyDiscovery& discovery) {
  auto c = discovery.config();
  if (!c) return std::nullopt;
  // Applied to whatever the discovery returns, so the rule that blank means absent holds for every
  // implementation and not just the desktop one.
  auto clean = [](std::optional<std::string>& s) {
    if (s && blank(*s)) s.reset();
  };
  clean(c->autoConfigUrl);
  clean(c->proxy);
  clean(c->proxyBypass);
  return c;
}

std::optional<SystemProxyConfig> desktop_proxy_config(std::string_view text) {
  // "org.gnome.system.proxy.https host 'proxy'" lines → {"https.host": value}.
  std::map<std::string, GValue> m;
  constexpr std::string_view base = "org.gnome.system.proxy";
  for (std::string_view line : text::split(text, '\n')) {
    auto s1 = line.find(' ');
    if (s1 == std::string_view::npos) continue;
    auto s2 = line.find(' ', s1 + 1);
    if (s2 == std::string_view::npos) continue;
    std::string_view schema = line.substr(0, s1);
    if (!schema.starts_with(base)) continue;
    // The part of the schema after the base becomes the key's prefix:
    // "org.gnome.system.proxy.https port 8080" is stored under "https.port", while a mode line of
    // the base schema itself is stored under "mode".
    std::string key(schema.substr(base.size()));
    if (!key.empty() && key.front() == '.') key.erase(0, 1);
    if (!key.empty()) key += '.';
    key += line.substr(s1 + 1, s2 - s1 - 1);
    // The value is everything after the second space, so arrays and texts with spaces arrive
    // whole. A repeated key keeps its last value.
    m[key] = parse_gvalue(line.substr(s2 + 1));
  }
  auto get = [&](const std::string& k) -> std::string {
    auto it = m.find(k);
    return it == m.end() ? std::string() : it->second.text;
  };
  SystemProxyConfig c;
  std::string mode = get("mode");
  if (mode == "auto") {
    c.autoConfigUrl = present(get("autoconfig-url"));
    // Automatic mode without a script address means discovery, so exactly one of the two is set
    // here.
    c.autoDetect = !c.autoConfigUrl.has_value();
  } else if (mode == "manual") {
    std::vector<std::string> entries;
    for (const char* scheme : {"https", "http", "socks"}) {
      std::string host = get(std::string(scheme) + ".host");
      std::string port = get(std::string(scheme) + ".port");
      if (blank(host)) continue;
      std::string entry = std::string(scheme) + "=" + host;
      // Port 0 counts as no port: host "proxy" with port 8080 gives "https=proxy:8080", with port
      // 0 just "https=proxy".
      if (!port.empty() && port != "0") entry += ":" + port;
      entries.push_back(entry);
    }
    c.proxy = present(text::join(entries, ";"));
    if (auto it = m.find("ignore-hosts"); it != m.end()) c.proxyBypass = present(text::join(it->second.items, ","));
  } else {
    // Covers 'none', an unknown mode and a missing mode line, for which get() returns empty text.
    return std::nullopt;
  }
  return c;
}

AutoProxyResult auto_proxy_for_url(ProxyDiscovery& discovery, const std::string& url) {
  // The configuration is read again on every call, and an unavailable one is treated as having
  // nothing configured.
  auto cfg = system_proxy_config(discovery).value_or(SystemProxyConfig{});
  if (!cfg.autoConfigUrl && !cfg.autoDetect) return AutoProxyResult::not_configured();
  auto r = discovery.resolve(url, cfg);
  if (r.kind == AutoProxyResult::Kind::Proxy) {
    // The answer is a proxy list; only a usable entry counts as a proxy.
    if (auto p = parse_proxy_list(r.text)) return AutoProxyResult::proxy(*p);
    // A list that was obtained but has no usable entry means connecting directly, not a failure.
    // Other kinds of answer pass through unchanged below.
    return AutoProxyResult::direct();
  }
  return r;
}

}  // namespace kv::net::proxy
