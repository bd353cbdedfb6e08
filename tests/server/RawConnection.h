#pragma once
// A bare TCP connection to the server under test, for requests no ordinary
// client sends: headers that never end, bodies that never end, bytes sent one
// at a time. Every wait has a cap, so a server that misbehaves fails the test
// instead of hanging it.

#include <chrono>
#include <string>
#include <string_view>

namespace tessaly::server::test {

class RawConnection {
 public:
  explicit RawConnection(int port);  // connects to 127.0.0.1:port (fd() < 0 when that failed)
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  int fd() const { return fd_; }
  // Sends everything; false once the server no longer takes bytes.
  bool send(std::string_view bytes);
  // Reads what the server sends until it closes the connection or `cap`
  // passes; `closed()` then tells which.
  std::string readUntilClosed(std::chrono::milliseconds cap);
  // Reads until `marker` has arrived, the server closes or `cap` passes.
  std::string readUntil(std::string_view marker, std::chrono::milliseconds cap);
  // Waits up to `wait` for bytes or a close; appends what came to `into`.
  // False once the server closed the connection.
  bool poll(std::string& into, std::chrono::milliseconds wait);
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool closed_ = false;
};

}  // namespace tessaly::server::test
