#include "server/http/HttpTransport.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace tessaly::server {
namespace {

using Clock = std::chrono::steady_clock;

// Waits are cut into short steps so a stopping server is noticed.
constexpr auto kWaitStep = std::chrono::milliseconds(100);
// After refusing a body, what the peer still sends is read and dropped for
// this long before the close, so the refusal is not lost to a reset.
constexpr auto kLingerTime = std::chrono::seconds(1);

thread_local Exchange* tCurrentExchange = nullptr;

void addressText(const sockaddr_storage& address, socklen_t length, std::string& ip, int& port) {
  std::array<char, NI_MAXHOST> host{};
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host.data(), host.size(), nullptr, 0,
                    NI_NUMERICHOST) != 0)
    return;
  ip = host.data();
  if (address.ss_family == AF_INET) port = ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  if (address.ss_family == AF_INET6) port = ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
}

// Makes `exchange` the calling thread's current one for the scope.
class CurrentExchange {
 public:
  explicit CurrentExchange(Exchange& exchange) { tCurrentExchange = &exchange; }
  ~CurrentExchange() { tCurrentExchange = nullptr; }
  CurrentExchange(const CurrentExchange&) = delete;
  CurrentExchange& operator=(const CurrentExchange&) = delete;
};

}  // namespace

Exchange* currentExchange() {
  return tCurrentExchange;
}

// One accepted connection as httplib reads and writes it, with the header
// deadline and the body limit of the request in progress.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(socket_t fd, const TransportOptions& options, std::function<bool()> stopping)
      : fd_(fd), options_(options), stopping_(std::move(stopping)) {}

  Exchange& exchange() { return exchange_; }
  // The connection cannot carry another request (headers too slow or too
  // long, a failed read).
  bool broken() const { return broken_; }

  // Waits for the first bytes of a next request (true) or the peer's close.
  bool waitForRequest() {
    return begin_ < end_ || waitFor(POLLIN, Clock::now() + options_.keepAliveTimeout, true);
  }
  void beginRequest() {
    exchange_ = Exchange{};
    exchange_.headerDeadline_ = Clock::now() + options_.headerTimeout;
  }
  // Called once the headers are parsed; nothing of the body may be read until
  // the route set its limit.
  void headersComplete() { exchange_.phase_ = Exchange::Phase::body; }

  bool is_readable() const override {
    return begin_ < end_ || waitFor(POLLIN, Clock::now() + options_.readTimeout, true);
  }
  bool is_writable() const override { return waitFor(POLLOUT, Clock::now() + options_.writeTimeout, false); }

  ssize_t read(char* ptr, size_t size) override {
    Clock::time_point deadline;
    if (exchange_.phase_ == Exchange::Phase::headers) {
      if (exchange_.headerBytes_ >= options_.maxHeaderBytes) return refuseHeaders();
      size = std::min(size, options_.maxHeaderBytes - exchange_.headerBytes_);
      deadline = exchange_.headerDeadline_;
    } else {
      if (exchange_.bodyBytes_ >= exchange_.bodyLimit_) {
        exchange_.cut_ = true;
        exchange_.close_ = true;
        return -1;
      }
      size = static_cast<size_t>(std::min<std::uint64_t>(size, exchange_.bodyLimit_ - exchange_.bodyBytes_));
      deadline = Clock::now() + options_.readTimeout;
    }
    if (begin_ == end_) {
      if (!waitFor(POLLIN, deadline, true)) {
        if (exchange_.phase_ != Exchange::Phase::headers || Clock::now() < deadline) return fail();
        exchange_.headersTimedOut_ = true;
        return refuseHeaders();
      }
      const ssize_t got = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
      if (got <= 0) {
        broken_ = true;
        return got;
      }
      begin_ = 0;
      end_ = static_cast<std::size_t>(got);
    }
    const std::size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_.data() + begin_, n);
    begin_ += n;
    if (exchange_.phase_ == Exchange::Phase::headers)
      exchange_.headerBytes_ += n;
    else
      exchange_.bodyBytes_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return fail();
    const ssize_t sent = ::send(fd_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return sent;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;  // httplib writes again
    return fail();
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      addressText(address, length, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      addressText(address, length, ip, port);
  }
  socket_t socket() const override { return fd_; }

  // Reads and drops what the peer still sends (the rest of a refused body)
  // for a short while after our answer, then lets the caller close.
  void drainBeforeClose() {
    ::shutdown(fd_, SHUT_WR);
    const auto until = Clock::now() + kLingerTime;
    while (waitFor(POLLIN, until, true) && ::recv(fd_, buffer_.data(), buffer_.size(), 0) > 0) {
    }
  }

 private:
  ssize_t fail() {
    broken_ = true;
    return -1;
  }
  // Headers too slow or too long: httplib answers, and the connection ends
  // the way a refused body does, so the peer gets to read the answer.
  ssize_t refuseHeaders() {
    exchange_.close_ = true;
    return fail();
  }

  // True when `events` are ready (or the socket failed: the next call tells)
  // before `deadline`; false on timeout, or when the server stops and
  // `stopMatters`.
  bool waitFor(short events, Clock::time_point deadline, bool stopMatters) const {
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd entry{fd_, events, 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(std::min(left, kWaitStep).count()));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
      if (stopMatters && stopping_()) return false;
    }
  }

  socket_t fd_;
  const TransportOptions& options_;
  std::function<bool()> stopping_;
  Exchange exchange_;
  std::array<char, 16 * 1024> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool broken_ = false;
};

HttpTransport::HttpTransport(TransportOptions options) : options_(options) {
  set_tcp_nodelay(true);
  set_keep_alive_max_count(options_.keepAliveMaxCount);
  set_keep_alive_timeout(options_.keepAliveTimeout.count());
  set_read_timeout(options_.readTimeout.count());
  set_write_timeout(options_.writeTimeout.count());
  const std::size_t threads = options_.threads, maxThreads = options_.maxThreads;
  new_task_queue = [threads, maxThreads] { return new GrowingThreadPool(threads, maxThreads); };
}

bool HttpTransport::applyListenBacklog() {
  // Linux takes a second listen() on a listening socket as a new queue length.
  const socket_t sock = svr_sock_;
  return sock != INVALID_SOCKET && ::listen(sock, options_.listenBacklog) == 0;
}

bool HttpTransport::process_and_close_socket(socket_t sock) {
  // Answers go out in more than one write (headers, then body): with Nagle's
  // algorithm the second waits for the peer's delayed ACK, ~40 ms a request.
  const int on = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ConnectionStream stream(sock, options_, [this] { return stopping(); });
  CurrentExchange current(stream.exchange());
  bool served = false;
  for (std::size_t left = options_.keepAliveMaxCount; left > 0 && !stopping(); --left) {
    if (!stream.waitForRequest()) break;
    stream.beginRequest();
    bool peerCloses = false;
    served = process_request(stream, left == 1, peerCloses,
                             [&stream](httplib::Request&) { stream.headersComplete(); });
    if (!served || peerCloses || stream.broken() || stream.exchange().closesAfterAnswer()) break;
  }
  if (stream.exchange().closesAfterAnswer()) stream.drainBeforeClose();
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return served;
}

GrowingThreadPool::GrowingThreadPool(std::size_t threads, std::size_t maxThreads)
    : maxThreads_(std::max<std::size_t>(maxThreads, std::max<std::size_t>(threads, 1))) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i)
    threads_.emplace_back([this] { work(); });
}

GrowingThreadPool::~GrowingThreadPool() {
  shutdown();
}

void GrowingThreadPool::enqueue(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (idle_ < tasks_.size() && threads_.size() < maxThreads_) threads_.emplace_back([this] { work(); });
  }
  wake_.notify_one();
}

void GrowingThreadPool::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& thread : threads)
    if (thread.joinable()) thread.join();
}

void GrowingThreadPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      --idle_;
      if (tasks_.empty()) return;  // stopping, nothing left to run
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace tessaly::server
