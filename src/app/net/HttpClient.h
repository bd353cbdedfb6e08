#pragma once
// HTTP exchanges as coroutines, on the UI event loop. Failures are values: a
// request that got no HTTP answer has status 0 and a network error text; an
// HTTP error status comes back with its body like any other answer.
//
// A note for every coroutine caller in this program: GCC 12 destroys a
// temporary that is passed by value to a coroutine inside a co_await twice.
// Inside coroutines, pass named variables (or std::move of one) to other
// coroutines, never temporaries.

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;
class QNetworkReply;

namespace tessaly {

struct HttpResponse {
  int status = 0;  // HTTP status; 0 when no answer arrived
  QByteArray body;
  QString networkError;   // set when no HTTP answer arrived
  bool timedOut = false;  // no answer because a time-out ran out
  QByteArray location;    // the Location header, for redirects

  bool answered() const { return status != 0; }
  bool ok() const { return status >= 200 && status < 300; }
};

struct HttpTimeouts {
  // How long the answer may take to begin (the request body's upload
  // included); the body may then take as long as it needs.
  std::optional<std::chrono::milliseconds> answerStart;
  // How long the whole exchange may take.
  std::optional<std::chrono::milliseconds> whole;
};

// Sends `verb` (GET, POST, PUT, DELETE…) with `body`. On a time-out the
// request is aborted and reported as a network error. Redirects are not
// followed.
QCoro::Task<HttpResponse> sendHttpRequest(QNetworkAccessManager& network, QByteArray verb,
                                          QNetworkRequest request, QByteArray body = {},
                                          std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// One part of a multipart/form-data body: a text field, or a file from bytes
// or from a path (a path is streamed from disk, never read whole).
struct FormPart {
  QString name;
  QString text;
  bool isFile = false;
  QString fileName;
  QByteArray bytes;
  QString path;
  QByteArray contentType = "application/octet-stream";

  static FormPart field(QString name, QString value) { return {std::move(name), std::move(value)}; }
  static FormPart fileFromBytes(QString name, QString fileName, QByteArray bytes) {
    FormPart p{std::move(name), {}, true, std::move(fileName), std::move(bytes)};
    return p;
  }
  static FormPart fileFromPath(QString name, QString fileName, QString path) {
    FormPart p{std::move(name), {}, true, std::move(fileName)};
    p.path = std::move(path);
    return p;
  }
};

// POSTs the parts, in order, as multipart/form-data.
QCoro::Task<HttpResponse> postForm(QNetworkAccessManager& network, QUrl url, std::vector<FormPart> parts,
                                   HttpTimeouts timeouts = {});

// Ends every exchange still out on `network`: each waiting coroutine resumes
// at once with a network error and runs to its end. A reply that dies with
// its manager never finishes, and its waiters would be left suspended (and
// their frames lost) for good; so every owner of a manager calls this first
// in its destructor, while its members are still whole. Exchanges started by
// the resumed coroutines are ended too.
void abortPendingReplies(QNetworkAccessManager& network);

// Waits for `reply` under `timeouts` and takes its answer; deletes the reply.
QCoro::Task<HttpResponse> takeReply(QNetworkReply* reply, HttpTimeouts timeouts);

}  // namespace tessaly
