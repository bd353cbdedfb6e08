// A module that accepts large uploads raises the server's read limit; every
// other path must keep the ordinary one and refuse before reading the body.

#include <gtest/gtest.h>
#include <httplib.h>

#include "BackendFixture.h"
#include "server/backend/BackendModule.h"
#include "server/http/Log.h"
#include "server/http/ServerApp.h"
#include "server/jobs/AnalysisModule.h"

namespace tessaly::server {
namespace {

TEST(BodyLimits, OnlyTheUploadPathTakesLargeBodies) {
  setQuietLog(true);
  test::TempDir temp;
  ServerOptions options;
  options.port = 0;
  options.dataDir = temp.path() / "data";
  options.updateClientSettings = false;
  options.quiet = true;
  options.maxRequestBytes = 1024 * 1024;  // ordinary requests: 1 MiB
  ServerApp app(openServerContext(options));
  app.addModule(std::make_unique<BackendModule>(app.context()));
  AnalysisOptions analysis;
  analysis.maxUploadBytes = 4 * 1024 * 1024;  // uploads: 4 MiB
  analysis.workers = 1;
  app.addModule(std::make_unique<AnalysisModule>(app.context(), analysis));
  const int port = app.start();
  httplib::Client client("127.0.0.1", port);

  // Refused on the declared length alone, before the body is awaited.
  const std::string answer =
      test::rawExchange(port, "POST /somewhere-else HTTP/1.1\r\nHost: x\r\nContent-Length: 2097152\r\n\r\n{");
  EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer;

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
