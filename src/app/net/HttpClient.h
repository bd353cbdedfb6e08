#pragma once
// One HTTP exchange as a coroutine, on the UI event loop. Failures are
// values: a request that got no HTTP answer has status 0 and a network error
// text; an HTTP error status comes back with its body like any other answer.

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace tessaly {

struct HttpResponse {
  int status = 0;  // HTTP status; 0 when no answer arrived
  QByteArray body;
  QString networkError;  // set when no HTTP answer arrived
  QByteArray location;   // the Location header, for redirects

  bool answered() const { return status != 0; }
  bool ok() const { return status >= 200 && status < 300; }
};

// A note for every coroutine caller in this program: GCC 12 destroys a
// temporary that is passed by value to a coroutine inside a co_await twice.
// Inside coroutines, pass named variables (or std::move of one) to other
// coroutines, never temporaries.
//
// Sends `verb` (GET, POST, PUT, DELETE…) with `body`. `timeout`, when set,
// bounds the whole exchange; on expiry the request is aborted and reported
// as a network error. Redirects are not followed.
QCoro::Task<HttpResponse> sendHttpRequest(QNetworkAccessManager& network, QByteArray verb,
                                          QNetworkRequest request, QByteArray body = {},
                                          std::optional<std::chrono::milliseconds> timeout = std::nullopt);

}  // namespace tessaly
