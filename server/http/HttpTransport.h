#pragma once
// The server's connections: cpp-httplib parses and routes, this layer owns the
// sockets. It bounds what one peer can take from the others:
// - the time and bytes a request's headers may take (a peer that stalls or
//   trickles them is answered 408 and dropped when its deadline passes),
// - the bytes of a request's body, set per route once the headers are in and
//   counted as they arrive (chunked bodies included, framing counted),
// - and it closes a connection whose body was left unread, so the rest of an
//   upload is never taken for the next request.
// Accepted sockets send without Nagle's delay, the listen queue takes a burst
// of connects, and the pool grows when every thread is busy.
//
// Threads: each connection is served by one pool thread from accept to close;
// `currentExchange()` is that thread's view of the request it serves.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaly::server {

struct TransportOptions {
  // From the first byte of a request to the end of its headers.
  std::chrono::milliseconds headerTimeout{5000};
  std::size_t maxHeaderBytes = 64 * 1024;
  // Each wait for body bytes, and for the peer to take answer bytes.
  std::chrono::seconds readTimeout{30};
  std::chrono::seconds writeTimeout{30};
  // A connection with no new request for this long is closed.
  std::chrono::seconds keepAliveTimeout{2};
  std::size_t keepAliveMaxCount = 100;
  int listenBacklog = 128;
  // Threads always running, and the most the pool grows to when all are busy.
  std::size_t threads = 4;
  std::size_t maxThreads = 64;
};

// The request a pool thread is serving, as the connection sees it. Route
// code uses it from the pre-routing, handler and error stages.
class Exchange {
 public:
  // Before the body is read: it may be `maxBytes` long at most (bytes as they
  // arrive, chunk framing included). Beyond that the read fails, `cut()`
  // becomes true and the connection closes after the answer.
  void limitBody(std::uint64_t maxBytes) { bodyLimit_ = maxBytes; }
  bool cut() const { return cut_; }
  // The headers did not arrive within the header deadline.
  bool headersTimedOut() const { return headersTimedOut_; }
  // The connection ends after this answer (its body is left unread).
  void closeAfterAnswer() { close_ = true; }
  bool closesAfterAnswer() const { return close_; }

 private:
  friend class ConnectionStream;
  enum class Phase { headers, body };
  Phase phase_ = Phase::headers;
  std::uint64_t bodyLimit_ = 0;
  std::uint64_t bodyBytes_ = 0;
  std::size_t headerBytes_ = 0;
  std::chrono::steady_clock::time_point headerDeadline_;
  bool cut_ = false;
  bool headersTimedOut_ = false;
  bool close_ = false;
};

// The exchange of the request this thread serves; nullptr on threads that
// serve none (or when the server is not an HttpTransport).
Exchange* currentExchange();

class HttpTransport : public httplib::Server {
 public:
  explicit HttpTransport(TransportOptions options);

  // After bind_to_port or bind_to_any_port: lengthens the listen queue
  // (httplib listens with a queue of 5). False when the kernel refused.
  bool applyListenBacklog();

  const TransportOptions& options() const { return options_; }

 private:
  bool process_and_close_socket(socket_t sock) override;
  bool stopping() const { return svr_sock_ == INVALID_SOCKET; }

  TransportOptions options_;
};

// A pool that starts `threads` threads and adds one, up to `maxThreads`, when
// a connection arrives while none is idle. Added threads stay.
class GrowingThreadPool : public httplib::TaskQueue {
 public:
  GrowingThreadPool(std::size_t threads, std::size_t maxThreads);
  ~GrowingThreadPool() override;
  void enqueue(std::function<void()> task) override;
  void shutdown() override;  // runs what is queued, then joins every thread

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t maxThreads_;
  bool stopping_ = false;
};

}  // namespace tessaly::server
