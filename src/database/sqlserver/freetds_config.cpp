/*
 * Turns a connection target into a named section of a FreeTDS configuration file, and separately
 * asks a server over a raw socket how it answers on encryption. For a section, the target's values
 * are checked and built into a body of settings, and that body is the key under which one
 * process-wide, mutex-guarded object remembers the section's name. Targets that yield equal
 * settings thus share one section. The encryption question uses none of that state and closes its
 * own socket.
 */
#include "database/sqlserver/freetds_config.h"

#include <netdb.h>
#include <poll.h>
#include <sybdb.h>
#include <sybfront.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

namespace kv::database {

namespace {

using Clock = std::chrono::steady_clock;

// A value a configuration line carries as it is: printable ASCII without blanks, comment marks,
// brackets or "=" (so that no value can end its line or start another setting).
bool plain_value(std::string_view v) {
  if (v.empty()) return false;
  for (unsigned char c : v)
    if (c < 0x21 || c > 0x7E || c == ';' || c == '#' || c == '[' || c == ']' || c == '=') return false;
  return true;
}

// The process's configuration: the file db-lib reads, in the temporary folder last handed, and
// the sections written.
class Config {
 public:
  std::expected<std::string, std::string> section(const std::string& body, env::TempFolder& temp) {
    // Held through the file write and dbsetifile(), so that two threads cannot take the same
    // section number or overwrite the file with an older text.
    std::lock_guard lk(mu_);
    const auto known = names_.find(body);
    const auto folder = temp.path();
    // A known body is not enough: the file last named to db-lib must also lie in this folder, or
    // the whole text is written again under the old name.
    if (known != names_.end() && folder && file_ == (*folder / "freetds.conf").string()) return known->second;
    // Names are never removed, so the count gives a free number: with two known, the next is 3.
    const std::string name = known != names_.end() ? known->second : "tabulo-" + std::to_string(names_.size() + 1);
    const std::string text = known != names_.end() ? text_ : text_ + "[" + name + "]\n" + body;
    auto written = temp.write("freetds.conf", text);
    if (!written) return std::unexpected(written.error());
    if (file_ != written->string()) {
      file_ = written->string();
      dbsetifile(const_cast<char*>(file_->c_str()));  // read before every other configuration file
    }
    // Recorded only after the write succeeded, so a failed one leaves the body unknown and a later
    // call tries it again.
    text_ = text;
    names_.emplace(body, name);
    return name;
  }

 private:
  std::mutex mu_;
  std::optional<std::string> file_;
  std::string text_;
  std::map<std::string, std::string> names_;  // section body → name
};

Config& config() {
  static Config c;
  return c;
}

}  // namespace

std::expected<std::string, std::string> freetds_section(const FreeTdsTarget& t, env::TempFolder& temp) {
  if (!plain_value(t.host))
    return std::unexpected("the host name '" + t.host + "' cannot be used for a SQL Server connection");
  if (t.instance && !plain_value(*t.instance))
    return std::unexpected("the instance name '" + *t.instance + "' cannot be used for a SQL Server connection");
  std::string body = "\thost = " + t.host + "\n";
  // An instance replaces the port, so targets that differ only in port share a section when they
  // name the same instance.
  body += t.instance ? "\tinstance = " + *t.instance + "\n" : "\tport = " + std::to_string(t.port) + "\n";
  body += "\ttds version = 7.4\n";
  body += t.encrypt ? "\tencryption = require\n" : "\tencryption = off\n";
  // Without encryption a certificates file is neither checked nor written.
  if (t.encrypt && t.ca_file) {
    if (!plain_value(*t.ca_file))
      return std::unexpected("the trusted certificates file '" + *t.ca_file +
                             "' cannot be named to the SQL Server client");
    body += "\tca file = " + *t.ca_file + "\n\tcheck certificate hostname = yes\n";
  }
  return config().section(body, temp);
}

std::optional<std::uint8_t> tds_encryption_offer(const std::string& host, std::uint16_t port,
                                                 std::chrono::milliseconds timeout) {
  // One deadline covers the connection attempts and the reading, so a slow address leaves less
  // time for the next.
  const auto deadline = Clock::now() + timeout;
  auto wait = [&](int fd, short events) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, static_cast<int>(left)) > 0 && (p.revents & events);
  };
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return std::nullopt;
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    int err = 0;
    socklen_t len = sizeof err;
    // The socket is non-blocking: becoming writable only says the attempt has ended, and SO_ERROR
    // says whether it succeeded.
    const bool up = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ||
                    (errno == EINPROGRESS && wait(fd, POLLOUT) &&
                     ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0);
    if (!up) ::close(fd), fd = -1;
  }
  ::freeaddrinfo(found);
  if (fd < 0) return std::nullopt;
  // PRELOGIN: VERSION and ENCRYPTION (ENCRYPT_ON), then the terminator.
  const unsigned char packet[] = {0x12, 0x01, 0x00, 26,   0x00, 0x00, 0x01, 0x00,  // header, 26 bytes in all
                                  0x00, 0x00, 11,   0x00, 6,                       // VERSION at 11, 6 bytes
                                  0x01, 0x00, 17,   0x00, 1,                       // ENCRYPTION at 17, 1 byte
                                  0xFF, 0x0F, 0x00, 0x07, 0xD0, 0x00, 0x00,        // 15.0.2000.0
                                  0x01};
  std::optional<std::uint8_t> offer;
  if (::send(fd, packet, sizeof packet, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof packet)) {
    std::string in;
    // The 8-byte header comes first; its big-endian length in bytes 2 and 3 then replaces this, so
    // 0x00 0x1A asks for 26 bytes in all.
    std::size_t want = 8;
    while (in.size() < want && wait(fd, POLLIN)) {
      char buf[512];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
      if (in.size() >= 8)
        want =
            std::min<std::size_t>(4096, (static_cast<unsigned char>(in[2]) << 8) | static_cast<unsigned char>(in[3]));
    }
    // A reply cut short, or one with nothing after its header, gives no answer.
    if (in.size() >= want && want > 8) {
      const std::string_view body = std::string_view(in).substr(8, want - 8);
      // Each entry is a token, a two-byte offset and a two-byte length, with offsets counted from
      // the start of the body: 01 00 11 00 01 reads the answer from body[17].
      for (std::size_t i = 0; i + 5 <= body.size() && static_cast<unsigned char>(body[i]) != 0xFF; i += 5) {
        const std::size_t at = (static_cast<unsigned char>(body[i + 1]) << 8) | static_cast<unsigned char>(body[i + 2]);
        const std::size_t len =
            (static_cast<unsigned char>(body[i + 3]) << 8) | static_cast<unsigned char>(body[i + 4]);
        if (body[i] == 0x01 && len >= 1 && at < body.size()) offer = static_cast<std::uint8_t>(body[at]);
      }
    }
  }
  ::close(fd);
  return offer;
}

}  // namespace kv::database
