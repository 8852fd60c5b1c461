/*
 * Turns a database configuration into an open session or a worded failure. open_source resolves
 * the engine, runs its database file check if it has one, calls the connector and words an error
 * through the engine's hook or connect_failure_text. version_test works on a session already open:
 * it reads one text through first_text, masks the configuration's secrets in a failure, and words
 * a success with connected_text.
 */
#include "database/connect.h"

#include <algorithm>
#include <vector>

#include "core/text.h"
#include "database/catalogue.h"
#include "database/engine_operations.h"
#include "records/schema_file.h"

namespace kv::database {

std::chrono::milliseconds config_timeout(const records::DatabaseConfig& config) {
  // Without a configured value the limit is 30 seconds.
  return std::chrono::seconds(config.connection_timeout.value_or(30));
}

std::string located(const records::DatabaseConfig& c) {
  return c.host + ":" + std::to_string(c.port) + " db='" + c.database + "' user='" + c.username + "'";
}

std::string utc_now() {
  return records::format_exported_at(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

std::string connect_failure_text(const records::DatabaseConfig& config, const ConnectError& error) {
  switch (error.kind) {
    // A complete text already stands on its own, so it gets no location or time around it.
    case ConnectError::Kind::Complete:
      return error.text;
    case ConnectError::Kind::TimedOut:
      return "Connection timeout to " + located(config) + " at " + utc_now();
    case ConnectError::Kind::Failed:
      break;
  }
  return "Connection failed to " + located(config) + " at " + utc_now() + ": " + error.text;
}

std::expected<std::unique_ptr<Session>, CommandError> open_source(const records::DatabaseConfig& c,
                                                                  Connector& connector, SourceUse use,
                                                                  std::optional<ConnectOptions> options) {
  // Gives each failure on this path the connect stage; the code stays empty unless the connector
  // supplied one.
  auto fail = [](std::string text, std::string code = {}) {
    return std::unexpected(CommandError{std::move(text), kStageConnect, std::move(code)});
  };
  const auto engine = engine_of(c.db_type);
  if (!engine) return fail(engine.error());
  const EngineOperations& ops = engine_operations(*engine);
  // The hook is optional per engine; where present, its failure ends the attempt before the
  // connector is called.
  if (ops.database_file)
    if (auto p = ops.database_file(c); !p) return fail(p.error());
  if (!options) options = ConnectOptions{config_timeout(c)};
  auto s = connector.open(c, *options);
  if (s) return std::move(*s);
  const ConnectError& e = s.error();
  // Checked before the engine's hook, so a complete text is never reworded.
  if (e.kind == ConnectError::Kind::Complete) return fail(e.text, e.code);
  return fail(ops.connect_failed ? ops.connect_failed(use, c, e) : connect_failure_text(c, e), e.code);
}

namespace {

// The password inside "…password=secret…" (key=value, optionally quoted) or a URL's user info.
void connection_string_secrets(std::string_view cs, std::vector<std::string>& out) {
  // Resumes one character past each hit, so a "password" not followed by an equals sign is passed
  // over and later ones are still found.
  for (std::size_t at = cs.find("password"); at != std::string_view::npos; at = cs.find("password", at + 1)) {
    std::size_t i = at + 8;
    while (i < cs.size() && cs[i] == ' ') ++i;
    if (i >= cs.size() || cs[i] != '=') continue;
    ++i;
    while (i < cs.size() && cs[i] == ' ') ++i;
    std::string value;
    if (i < cs.size() && cs[i] == '\'') {
      for (++i; i < cs.size() && cs[i] != '\''; ++i) {
        // Drops the backslash and keeps the character after it, so 'a\'b' yields a'b and the
        // escaped quote does not end the value.
        if (cs[i] == '\\' && i + 1 < cs.size()) ++i;
        value.push_back(cs[i]);
      }
    } else {
      while (i < cs.size() && cs[i] != ' ' && cs[i] != '&' && cs[i] != ';') value.push_back(cs[i++]);
    }
    out.push_back(value);
  }
  if (auto scheme = cs.find("://"); scheme != std::string_view::npos) {
    std::string_view rest = cs.substr(scheme + 3);
    // Takes the last @ before the path or query, so a password may contain one: in
    // user:p@ss@host/db the user info is user:p@ss, and its first colon leaves p@ss.
    const std::size_t at =
        rest.rfind('@', rest.find_first_of("/?") == std::string_view::npos ? rest.size() : rest.find_first_of("/?"));
    if (at != std::string_view::npos) {
      std::string_view info = rest.substr(0, at);
      if (auto colon = info.find(':'); colon != std::string_view::npos) out.emplace_back(info.substr(colon + 1));
    }
  }
}

}  // namespace

std::string scrub_secrets(std::string text, const records::DatabaseConfig& config) {
  std::vector<std::string> secrets{config.password};
  if (config.connection_string) {
    secrets.push_back(*config.connection_string);
    connection_string_secrets(*config.connection_string, secrets);
  }
  // Longest first, because a connection string can contain the password: masking the password
  // first would change the text, and the whole string would no longer match.
  std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const auto& s : secrets) {
    if (s.size() < 4) continue;  // a very short secret would blank out ordinary words
    // Resumes after the eight asterisks just written; otherwise a secret such as "****" would
    // match its own mask and the loop would not end.
    for (std::size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 8))
      text.replace(at, s.size(), "********");
  }
  return text;
}

std::string client_text(std::string_view message) { return std::string(text::trim(message)); }

std::string connected_text(std::string_view name, const std::optional<std::string>& version) {
  const std::string connected = "Connected successfully to " + std::string(name);
  return version ? connected + ": " + *version : connected;
}

std::expected<std::string, CommandError> version_test(Session& session, const records::DatabaseConfig& c,
                                                      std::string_view statement, std::string_view name) {
  auto v = first_text(session, statement);
  if (!v)
    return std::unexpected(
        CommandError{"Query failed to " + located(c) + " at " + utc_now() + ": " + scrub_secrets(v.error().text, c),
                     kStageQuery, session.error_code()});
  // A missing row or a NULL version still counts as connected; the text then carries only the
  // name.
  return connected_text(name, *v);
}

}  // namespace kv::database
