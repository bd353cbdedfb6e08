/*
 * Turns Qt's network replies into awaitable answers. sendHttpRequest and postForm start a request
 * and hand the reply to takeReply, which arms the time-outs, waits, copies the answer out and
 * schedules the reply's deletion. Both a time-out and abortPendingReplies work by aborting the
 * reply, so the waiting coroutine resumes at the same point as after a normal finish.
 */
#include "app/net/HttpClient.h"

#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

namespace tessaly {

// Each round takes a fresh snapshot of the running replies and aborts them. The fixed number of
// rounds keeps a caller that sends again after every failure from holding this loop for ever.
void abortPendingReplies(QNetworkAccessManager& network) {
  // A resumed waiter may send again; a few rounds end those too.
  for (int round = 0; round < 16; ++round) {
    // Aborting one reply can run code that deletes another in the list, so each is held by a
    // guarded pointer and tested again before use.
    QList<QPointer<QNetworkReply>> running;
    for (QNetworkReply* reply : network.findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly))
      if (reply->isRunning()) running << reply;
    if (running.isEmpty()) return;
    for (const QPointer<QNetworkReply>& reply : running)
      if (reply && reply->isRunning()) reply->abort();
  }
}

QCoro::Task<HttpResponse> takeReply(QNetworkReply* reply, HttpTimeouts timeouts) {
  bool timedOut = false;
  QTimer answerStart;
  QTimer whole;
  // A limit that is not set leaves its timer unstarted. The callback may refer to the local flag
  // because the timers live in the same coroutine frame and are destroyed with it.
  const auto abortOnExpiry = [&](QTimer& timer, std::optional<std::chrono::milliseconds> limit) {
    if (!limit) return;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, reply, [&timedOut, reply] {
      // Set before the abort, which can resume the code after the wait before it returns.
      timedOut = true;
      reply->abort();
    });
    timer.start(*limit);
  };
  abortOnExpiry(answerStart, timeouts.answerStart);
  abortOnExpiry(whole, timeouts.whole);
  // Headers have arrived, so only the whole limit still counts. With 10 s to start and no whole
  // limit, an answer whose headers come after 3 s may take minutes over its body.
  QObject::connect(reply, &QNetworkReply::metaDataChanged, &answerStart, &QTimer::stop);
  co_await reply;
  answerStart.stop();
  whole.stop();

  HttpResponse response;
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // If the whole limit expires in mid-body the status is already known, but the body is
  // incomplete, so this still counts as a time-out and the status stays 0.
  if (status.isValid() && !timedOut) {
    response.status = status.toInt();
    response.body = reply->readAll();
    response.location = reply->rawHeader("Location");
  } else {
    response.networkError = timedOut ? QStringLiteral("The request timed out.") : reply->errorString();
    response.timedOut = timedOut;
  }
  // Deletion is deferred because this code may be running inside one of the reply's own signals.
  reply->deleteLater();
  co_return response;
}

QCoro::Task<HttpResponse> sendHttpRequest(QNetworkAccessManager& network, QByteArray verb,
                                          QNetworkRequest request, QByteArray body,
                                          std::optional<std::chrono::milliseconds> timeout) {
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  QNetworkReply* reply = network.sendCustomRequest(request, verb, body);
  HttpTimeouts timeouts;
  timeouts.whole = timeout;
  auto response = co_await takeReply(reply, timeouts);
  co_return response;
}

namespace {

QHttpPart textPart(const FormPart& part) {
  QHttpPart http;
  http.setHeader(QNetworkRequest::ContentDispositionHeader,
                 QStringLiteral("form-data; name=\"%1\"").arg(part.name));
  http.setBody(part.text.toUtf8());
  return http;
}

// Quotes in file names would break the header; they are replaced.
QString headerSafe(QString text) {
  // A line break would end the header line early. A file called my "take".wav is sent as my
  // 'take'.wav.
  return text.replace('"', '\'').replace('\r', ' ').replace('\n', ' ');
}

}  // namespace

QCoro::Task<HttpResponse> postForm(QNetworkAccessManager& network, QUrl url, std::vector<FormPart> parts,
                                   HttpTimeouts timeouts) {
  auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
  for (const FormPart& part : parts) {
    if (!part.isFile) {
      multipart->append(textPart(part));
      continue;
    }
    QHttpPart http;
    http.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"%1\"; filename=\"%2\"")
                       .arg(headerSafe(part.name), headerSafe(part.fileName)));
    http.setHeader(QNetworkRequest::ContentTypeHeader, part.contentType);
    if (!part.path.isEmpty()) {
      // The multipart owns the file, so it stays open for the upload and goes away with the
      // multipart.
      auto* file = new QFile(part.path, multipart);
      if (!file->open(QIODevice::ReadOnly)) {
        HttpResponse failed;
        failed.networkError = QStringLiteral("Cannot read %1: %2").arg(part.path, file->errorString());
        // The error text is copied first, since this deletes the file as well.
        delete multipart;
        co_return failed;
      }
      http.setBodyDevice(file);  // streamed while the request goes out
    } else {
      http.setBody(part.bytes);
    }
    multipart->append(http);
  }
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  QNetworkReply* reply = network.post(request, multipart);
  // The multipart must outlive the upload; as the reply's child it is freed when takeReply has the
  // reply deleted.
  multipart->setParent(reply);
  auto response = co_await takeReply(reply, timeouts);
  co_return response;
}

}  // namespace tessaly
