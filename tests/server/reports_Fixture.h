#pragma once
// The real server with one analysed single-stem task ("vocals", a sung
// melody), for the report routes' tests.

#include "BackendFixture.h"

namespace tessaly::server::test {

class ReportFixture : public BackendFixture {
 protected:
  // Uploads a sung take as the "vocals" stem of a new task owned by
  // `accessToken` (nobody when empty) and waits for its analysis; the task id.
  std::string openVocalsTask(const std::string& accessToken = "");
  Reply postForm(const std::string& path, const httplib::MultipartFormDataItems& items) {
    return test::postForm(*client_, path, items);
  }
};

// The bytes of standard Base64 text; empty when it is not Base64.
std::string decodeBase64(const std::string& text);

}  // namespace tessaly::server::test
