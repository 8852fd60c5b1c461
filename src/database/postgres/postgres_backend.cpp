/*
 * Turns the four texts a session gives about itself into a checked record, and uses that record to
 * recognise one process under /proc. The title test comes before the status read, because a
 * process id reported by a server elsewhere may belong to an unrelated process here. A failed step
 * ends in an empty result, never a partial one.
 */
#include "database/postgres/postgres_backend.h"

#include <charconv>

namespace kv::database {

namespace {

// std::from_chars stops at the first character it can't use, so the end is compared too: "5432x"
// is refused, as are empty and overflowing texts.
template <class T>
std::optional<T> whole_number(std::string_view s) {
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<PostgresBackend> postgres_backend(std::span<const std::string> texts) {
  if (texts.size() != 4) return std::nullopt;
  PostgresBackend b;
  const auto pid = whole_number<std::uint64_t>(texts[0]);
  if (!pid || *pid == 0) return std::nullopt;
  b.pid = *pid;
  if (!texts[1].empty()) {
    const auto port = whole_number<unsigned>(texts[1]);
    if (!port || *port == 0 || *port > 65535) return std::nullopt;
    b.client_port = *port;
  }
  if (texts[2].empty() || texts[3].empty()) return std::nullopt;
  b.user = texts[2];
  b.database = texts[3];
  return b;
}

bool is_backend_title(std::string_view title, const PostgresBackend& backend) {
  title = title.substr(0, title.find('\0'));
  if (!title.starts_with("postgres: ")) return false;
  const std::string fixed = " " + backend.user + " " + backend.database + " ";
  // Searched for as one piece, so a cluster prefix before it or spaces inside a name do no harm.
  const std::size_t at = title.find(fixed);
  if (at == std::string_view::npos) return false;
  std::string_view host = title.substr(at + fixed.size());
  host = host.substr(0, host.find(' '));
  if (!backend.client_port) return host == "[local]";
  const std::string port = "(" + std::to_string(*backend.client_port) + ")";
  return host.size() > port.size() && host.ends_with(port);
}

std::optional<parallel::Processors> postgres_backend_processors(const PostgresBackend& backend, env::Env& env) {
  const std::filesystem::path proc = std::filesystem::path("/proc") / std::to_string(backend.pid);
  auto title = env.read_file(proc / "cmdline");
  if (!title || !is_backend_title(*title, backend)) return std::nullopt;
  auto status = env.read_file(proc / "status");
  if (!status) return std::nullopt;
  // The leading line break ties the key to the start of a line.
  constexpr std::string_view kKey = "\nCpus_allowed_list:";
  const std::size_t at = status->find(kKey);
  if (at == std::string::npos) return std::nullopt;
  std::string_view list = std::string_view(*status).substr(at + kKey.size());
  list = list.substr(0, list.find('\n'));
  while (!list.empty() && (list.front() == '\t' || list.front() == ' ')) list.remove_prefix(1);
  return parallel::parse_processor_list(list);
}

}  // namespace kv::database
