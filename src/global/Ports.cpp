#include "global/Ports.h"

#include <cerrno>
#include <cstring>

#include "global/Strings.h"
#include "logs/Logs.h"

#ifdef _WIN32
// Windows: the same with winsock (WSAStartup, closesocket) belongs here.
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace vorelink::global {

bool IsPortOpen(int port) {
  if (port < 0 || port > 65535) {
    logs::PrintErr(fmt::format("listen tcp :{}: invalid port", port));
    return false;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    logs::PrintErr(fmt::format("socket: {}", std::strerror(errno)));
    return false;
  }
  // Same options a real server uses, so a port in TIME_WAIT does not count as taken.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
  if (!ok) logs::PrintErr(fmt::format("listen tcp :{}: {}", port, std::strerror(errno)));
  ::close(fd);
  return ok;
}

int GetRandomPort() { return static_cast<int>(RandIntInRange(1024, 65535)); }

}  // namespace vorelink::global
