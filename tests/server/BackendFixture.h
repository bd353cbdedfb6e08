#pragma once
// Runs the real tessaly-server in-process on a free loopback port with a
// temporary data folder, and talks to it over HTTP.

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "server/http/ServerApp.h"
#include "server/http/ServerOptions.h"

namespace tessaly::server::test {

using Json = nlohmann::json;

struct Reply {
  int status = 0;
  Json body;         // null when the body is empty or not JSON
  std::string text;  // the raw body
  httplib::Headers headers;
  std::string header(const std::string& name) const;
};

struct Session {
  std::string accessToken;
  std::string refreshToken;
  std::string userId;
};

// The reply of an exchange: status 0 when no answer came back; a body that is
// empty or not JSON leaves `body` null.
Reply replyOf(const httplib::Result& result);
// POSTs `items` as multipart/form-data to `path`.
Reply postForm(httplib::Client& client, const std::string& path,
               const httplib::MultipartFormDataItems& items);
// The bytes of a mono 44.1 kHz WAV file of `samples`.
std::string wavBytes(const std::vector<float>& samples);

// Sends `requestText` as it is on a fresh connection to the server on `port`
// and answers whatever came back before it closed (5 s at most).
std::string rawExchange(int port, const std::string& requestText);

// A temporary folder removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class BackendFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Tests that need other limits set them here before the server starts.
  virtual void adjustOptions(ServerOptions&) {}

  const std::string& anonKey() const { return app_->context().secrets.anonKey; }
  const std::filesystem::path& dataDir() const { return app_->context().dataFolder.root; }
  ServerContext& context() { return app_->context(); }

  // Creates an account directly in the store; returns its id.
  std::string createUser(const std::string& email, const std::string& password);
  Session signIn(const std::string& email, const std::string& password);

  // `token` is the bearer (the anon key when empty); `apiKey` the apikey header
  // (the real anon key by default, omitted when "-").
  Reply request(const std::string& method, const std::string& path, const std::string& body = "",
                const std::string& token = "", httplib::Headers extra = {}, const std::string& apiKey = "");
  Reply get(const std::string& path, const std::string& token = "", httplib::Headers extra = {}) {
    return request("GET", path, "", token, std::move(extra));
  }
  Reply post(const std::string& path, const Json& body, const std::string& token = "",
             httplib::Headers extra = {}) {
    return request("POST", path, body.dump(), token, std::move(extra));
  }
  // Sends `requestText` as is on a fresh connection and returns whatever
  // comes back within a few seconds (for requests no client would send).
  std::string rawExchange(const std::string& requestText);
  Reply del(const std::string& path, const std::string& token = "") {
    return request("DELETE", path, "", token);
  }

  std::unique_ptr<TempDir> temp_;
  std::unique_ptr<ServerApp> app_;
  std::unique_ptr<httplib::Client> client_;
};

}  // namespace tessaly::server::test
