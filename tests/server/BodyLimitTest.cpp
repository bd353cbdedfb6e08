// Each route takes bodies up to its own limit: a declared length beyond it is
// refused before the body is read, a body without one is cut off as it
// arrives, and the upload routes take large bodies that no other route does.

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <thread>

#include "BackendFixture.h"
#include "RawConnection.h"
#include "server/backend/BackendModule.h"
#include "server/http/Log.h"
#include "server/http/ServerApp.h"
#include "server/jobs/AnalysisModule.h"

namespace tessaly::server {
namespace {

TEST(BodyLimits, DeclaredLengthsBeyondTheRouteAreRefusedBeforeTheBody) {
  setQuietLog(true);
  test::TempDir temp;
  ServerOptions options;
  options.port = 0;
  options.dataDir = temp.path() / "data";
  options.updateClientSettings = false;
  options.quiet = true;
  ServerApp app(openServerContext(options));
  app.addModule(std::make_unique<BackendModule>(app.context()));
  AnalysisOptions analysis;
  analysis.maxUploadBytes = 4 * 1024 * 1024;  // uploads: 4 MiB
  analysis.workers = 1;
  app.addModule(std::make_unique<AnalysisModule>(app.context(), analysis));
  const int port = app.start();
  httplib::Client client("127.0.0.1", port);

  // Answered on the declared length alone: the body is never sent.
  const std::string tooLong = test::rawExchange(
      port,
      "POST /auth/v1/token?grant_type=password HTTP/1.1\r\nHost: x\r\nContent-Length: 2097152\r\n\r\n{");
  EXPECT_EQ(tooLong.rfind("HTTP/1.1 413", 0), 0u) << tooLong;
  EXPECT_NE(tooLong.find("request_too_large"), std::string::npos) << tooLong;
  const std::string nowhere =
      test::rawExchange(port, "POST /somewhere-else HTTP/1.1\r\nHost: x\r\nContent-Length: 2097152\r\n\r\n{");
  EXPECT_EQ(nowhere.rfind("HTTP/1.1 404", 0), 0u) << nowhere;

  const std::string body(2 * 1024 * 1024, 'x');
  const httplib::MultipartFormDataItems upload{{"upload_type", "stem", "", ""},
                                               {"stem_target", "vocals", "", ""},
                                               {"file", body, "big.wav", "audio/wav"}};
  const auto accepted = client.Post("/analyze-advanced", upload);
  ASSERT_TRUE(accepted);
  EXPECT_NE(accepted->status, 413);  // read and judged by the upload handler
  app.stop();
}

}  // namespace
}  // namespace tessaly::server

namespace tessaly::server::test {
namespace {

// Bodies without a declared length: each route's limit holds while the body
// arrives, so the answer comes before the sender is done (here: never done).
class ChunkedBodyLimits : public BackendFixture {
 protected:
  void adjustOptions(ServerOptions& options) override { options.maxUploadMegabytes = 2; }
};

std::string chunk(const std::string& data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

TEST_F(ChunkedBodyLimits, EachRouteRefusesWhileTheBodyArrives) {
  const std::string multipartStart =
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.wav\"\r\n"
      "Content-Type: audio/wav\r\n\r\n";
  struct Case {
    const char* name;
    std::string head;     // request line and headers up to the body
    std::string first;    // the start of the body
    std::size_t endless;  // bytes of filler sent after it, never finished
    const char* status;
    const char* says;
  } cases[] = {
      {"crash report (1 MiB)", "POST /crash HTTP/1.1\r\nContent-Type: text/plain\r\n", "", 8 << 20,
       "HTTP/1.1 413", "report_too_large"},
      {"table insert (1 MiB)", "POST /rest/v1/profiles HTTP/1.1\r\nContent-Type: application/json\r\n", "[",
       8 << 20, "HTTP/1.1 413", "PGRST413"},
      {"sign-in (64 KiB)", "POST /auth/v1/token?grant_type=password HTTP/1.1\r\n", "{", 8 << 20,
       "HTTP/1.1 413", "request_too_large"},
      {"streamed upload (2 MiB)",
       "POST /analyze-advanced HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n",
       multipartStart, 16 << 20, "HTTP/1.1 413", "larger than this server accepts"},
      {"no such route", "POST /nowhere HTTP/1.1\r\n", "", 8 << 20, "HTTP/1.1 404", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection peer(app_->port());
    ASSERT_TRUE(peer.send(c.head + "Host: x\r\napikey: " + anonKey() +
                          "\r\nTransfer-Encoding: chunked\r\n\r\n" +
                          (c.first.empty() ? "" : chunk(c.first))));
    // The body is sent beside the read, as a client would: the server
    // answers while it is still coming.
    std::thread sender([&peer, &c] {
      const std::string filler = chunk(std::string(64 * 1024, 'x'));
      for (std::size_t sent = 0; sent < c.endless && peer.send(filler); sent += 64 * 1024) {
      }
    });
    const std::string answer = peer.readUntilClosed(std::chrono::seconds(20));
    sender.join();
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer.substr(0, 300);
    EXPECT_NE(answer.find(c.says), std::string::npos) << answer.substr(0, 300);
    // The unread rest of the body must not be taken for the next request.
    EXPECT_TRUE(peer.closed());
  }
}

TEST_F(ChunkedBodyLimits, ChunkedBodiesWithinTheLimitAreTaken) {
  RawConnection peer(app_->port());
  std::string request =
      "POST /crash HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n"
      "Connection: close\r\n\r\n";
  for (int i = 0; i < 12; ++i) request += chunk(std::string(64 * 1024, 'r'));  // 768 KiB
  request += "0\r\n\r\n";
  std::thread sender([&] { peer.send(request); });
  const std::string answer = peer.readUntilClosed(std::chrono::seconds(20));
  sender.join();
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 300);
}

}  // namespace
}  // namespace tessaly::server::test
