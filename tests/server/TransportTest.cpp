// The connection layer of the real server: peers that stall or trickle their
// headers must not keep others waiting, and accepted sockets must be set up
// for request-response traffic (no Nagle delay, a listen queue that takes a
// burst of connects).

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "BackendFixture.h"
#include "RawConnection.h"

namespace tessaly::server::test {
namespace {

using namespace std::chrono_literals;

class TransportTest : public BackendFixture {};

TEST_F(TransportTest, StalledPeersDoNotKeepOthersWaiting) {
  // More peers than the fixture's four pool threads, each stuck halfway
  // through its headers.
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (int i = 0; i < 16; ++i) {
    stalled.push_back(std::make_unique<RawConnection>(app_->port()));
    ASSERT_TRUE(stalled.back()->send("GET /get-task-status?task_id=x HTTP/1.1\r\nHost: x\r\nX-Wait: "));
  }
  httplib::Client client("127.0.0.1", app_->port());
  client.set_read_timeout(20);  // a generous cap: the answer is due at once
  const auto answer = client.Get("/get-task-status?task_id=nothing");
  ASSERT_TRUE(answer) << "no answer while 16 peers stall: " << answer.error();
  EXPECT_EQ(answer->status, 404);
}

TEST_F(TransportTest, APeerTricklingItsHeadersIsCutOff) {
  RawConnection peer(app_->port());
  ASSERT_TRUE(peer.send("GET /get-task-status?task_id=x HTTP/1.1\r\nHost: x\r\nX-Slow: "));
  // One byte now and then keeps every single read within its timeout; only a
  // deadline for the whole header ends this.
  std::string answer;
  const auto cap = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < cap && peer.send("a") && peer.poll(answer, 250ms)) {
  }
  if (!peer.closed()) answer += peer.readUntilClosed(5s);  // the last byte may have met the close
  EXPECT_TRUE(peer.closed()) << "the server still waits for the headers";
  EXPECT_EQ(answer.rfind("HTTP/1.1 408", 0), 0u) << answer;
}

struct ServerSockets {
  std::vector<int> listening;
  std::vector<int> accepted;
};

// The sockets of this process (the server runs in it) bound to `port`.
ServerSockets socketsOnPort(int port) {
  ServerSockets found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.ss_family != AF_INET)
      continue;
    if (ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port) != port) continue;
    int listening = 0;
    socklen_t size = sizeof listening;
    ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size);
    (listening ? found.listening : found.accepted).push_back(fd);
  }
  return found;
}

TEST_F(TransportTest, AcceptedSocketsSendAtOnceAndTheListenQueueTakesABurst) {
  // A keep-alive connection stays open on the server after its answer.
  RawConnection peer(app_->port());
  ASSERT_TRUE(peer.send("GET /get-task-status?task_id=x HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_NE(peer.readUntil("Job not found", 20s).find("Job not found"), std::string::npos);

  const ServerSockets sockets = socketsOnPort(app_->port());
  ASSERT_EQ(sockets.listening.size(), 1u);
  ASSERT_FALSE(sockets.accepted.empty());
  for (const int fd : sockets.accepted) {
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    EXPECT_NE(noDelay, 0) << "small answers wait for the peer's delayed ACK";
  }
  // For a listening socket Linux reports the queue's length in tcpi_sacked.
  tcp_info info{};
  socklen_t size = sizeof info;
  ASSERT_EQ(::getsockopt(sockets.listening[0], IPPROTO_TCP, TCP_INFO, &info, &size), 0);
  EXPECT_GE(info.tcpi_sacked, 128u);
}

}  // namespace
}  // namespace tessaly::server::test
