/*
 * Drives a blocking IPv4 socket by hand, so that a test decides exactly which bytes go out and
 * when. The constructor connects; readUntilClosed is readUntil with an empty marker, and readUntil
 * calls poll in short steps until the marker, a close or the cap ends it. Only poll sets closed_,
 * so a failed connect or send leaves it false.
 */
#include "RawConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace tessaly::server::test {

RawConnection::RawConnection(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  // A server that stops reading without closing must fail the test, not hang it.
  timeval sendCap{30, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &sendCap, sizeof sendCap);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // The kernel may take only part of the data, so the loop drops what went out and offers the
    // rest again.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool RawConnection::poll(std::string& into, std::chrono::milliseconds wait) {
  if (closed_) return false;
  pollfd entry{fd_, POLLIN, 0};
  // A timeout is not a close: the caller gets true and may wait again.
  if (::poll(&entry, 1, static_cast<int>(wait.count())) <= 0) return true;
  char buffer[16384];
  const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  if (n <= 0) {
    closed_ = true;  // an orderly close or a reset: the server is done with us
    return false;
  }
  into.append(buffer, static_cast<std::size_t>(n));
  return true;
}

std::string RawConnection::readUntilClosed(std::chrono::milliseconds cap) {
  return readUntil({}, cap);
}

std::string RawConnection::readUntil(std::string_view marker, std::chrono::milliseconds cap) {
  std::string answer;
  const auto end = std::chrono::steady_clock::now() + cap;
  while (std::chrono::steady_clock::now() < end) {
    if (!marker.empty() && answer.find(marker) != std::string::npos) break;
    // Steps of 100 ms bound how far a wait can run past the cap.
    if (!poll(answer, std::chrono::milliseconds(100))) break;
  }
  return answer;
}

}  // namespace tessaly::server::test
