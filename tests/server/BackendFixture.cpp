/*
 * Starts a complete server on a loopback port for each test and turns HTTP exchanges with it into
 * Reply values. SetUp builds the temporary folder, the server and the client in that order, and
 * TearDown takes them down in reverse. The get, post and del helpers pass through request(), which
 * adds the keys and hands the result to replyOf. rawExchange goes around the HTTP client and
 * writes plain bytes to a socket.
 */
#include "BackendFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>

#include "audio/wav/WavWriter.h"
#include "server/backend/Accounts.h"
#include "server/backend/Crypto.h"
#include "server/http/Log.h"
#include "server/http/StandardModules.h"

namespace tessaly::server::test {

// The lookup ignores upper and lower case, as HTTP header names do; a missing header gives "".
std::string Reply::header(const std::string& name) const {
  const auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

TempDir::TempDir() {
  // mkdtemp replaces the XXXXXX in place, so it needs a string it can write to.
  std::string pattern = (std::filesystem::temp_directory_path() / "tessaly-server-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure without throwing, which a destructor must not
  // do.
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

void BackendFixture::SetUp() {
  setQuietLog(true);
  temp_ = std::make_unique<TempDir>();
  ServerOptions options;
  // Port 0 lets the system pick a free one; start() returns the port actually taken.
  options.port = 0;
  options.dataDir = temp_->path() / "data";
  options.clientSettingsFile = temp_->path() / "tessaly.ini";
  options.updateClientSettings = false;
  options.threadCount = 4;
  options.quiet = true;
  // Comes after the defaults so that a test's values win, and before the context is opened from
  // them.
  adjustOptions(options);
  app_ = std::make_unique<ServerApp>(openServerContext(options));
  addStandardModules(*app_);
  const int port = app_->start();
  client_ = std::make_unique<httplib::Client>("127.0.0.1", port);
  client_->set_read_timeout(30);
}

void BackendFixture::TearDown() {
  client_.reset();
  // app_ is still null when SetUp failed early. The folder goes last because the server keeps its
  // data in it.
  if (app_) app_->stop();
  app_.reset();
  temp_.reset();
}

std::string BackendFixture::createUser(const std::string& email, const std::string& password) {
  Accounts accounts(*context().db);
  return accounts.createUser(email, hashPassword(password)).id;
}

Session BackendFixture::signIn(const std::string& email, const std::string& password) {
  const Reply reply = post("/auth/v1/token?grant_type=password", {{"email", email}, {"password", password}});
  // ASSERT cannot be used in a function that returns a value, so a failure is recorded and an
  // empty Session returned.
  EXPECT_EQ(reply.status, 200) << reply.text;
  if (reply.status != 200) return {};
  return {reply.body["access_token"], reply.body["refresh_token"], reply.body["user"]["id"]};
}

std::string BackendFixture::rawExchange(const std::string& requestText) {
  // The qualification picks the free function; the bare name would find this method.
  return test::rawExchange(app_->port(), requestText);
}

std::string rawExchange(int port, const std::string& requestText) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  // A receive that times out returns -1, which ends the loop below and keeps what has arrived so
  // far.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, requestText.data(), requestText.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(requestText.size())) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

Reply BackendFixture::request(const std::string& method, const std::string& path, const std::string& body,
                              const std::string& token, httplib::Headers extra, const std::string& apiKey) {
  httplib::Headers headers = std::move(extra);
  if (apiKey != "-") headers.emplace("apikey", apiKey.empty() ? anonKey() : apiKey);
  headers.emplace("Authorization", "Bearer " + (token.empty() ? anonKey() : token));
  // Starts as an error, so a method not handled below is reported as having got no answer.
  httplib::Result result{nullptr, httplib::Error::Unknown};
  const char* json = "application/json";
  if (method == "GET")
    result = client_->Get(path, headers);
  else if (method == "POST")
    result = client_->Post(path, headers, body, json);
  else if (method == "PUT")
    result = client_->Put(path, headers, body, json);
  else if (method == "PATCH")
    result = client_->Patch(path, headers, body, json);
  else if (method == "DELETE")
    result = client_->Delete(path, headers);
  if (!result) ADD_FAILURE() << method << " " << path << " got no answer";
  return replyOf(result);
}

Reply replyOf(const httplib::Result& result) {
  Reply reply;
  if (!result) return reply;
  reply.status = result->status;
  reply.text = result->body;
  reply.headers = result->headers;
  // Parsing without exceptions yields a discarded value for bad JSON, which is turned into null
  // for the tests.
  reply.body = Json::parse(result->body, nullptr, false);
  if (reply.body.is_discarded()) reply.body = nullptr;
  return reply;
}

Reply postForm(httplib::Client& client, const std::string& path,
               const httplib::MultipartFormDataItems& items) {
  return replyOf(client.Post(path, items));
}

std::string wavBytes(const std::vector<float>& samples) {
  const auto bytes = audio::encodeWav(samples);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace tessaly::server::test
