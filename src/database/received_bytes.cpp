// How many bytes a TCP socket has received, from the system's own count (the kernel's header has
// the field the C library's copy of the structure lacks, so this file includes only that one).
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "database/connector.h"

namespace kv::database {

std::optional<std::uint64_t> received_bytes(int socket) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
  if (size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) return std::nullopt;
  return info.tcpi_bytes_received;
}

}  // namespace kv::database
