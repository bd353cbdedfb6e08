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

}  // namespace tessaly::server::test
