/*
 * Asks the analysis server to delete the account, then either signs out or tells the user why it
 * failed. `requestAccountDeletion` sorts the answer into three kinds, and `deleteAccount` wraps it
 * with the busy state and the messages. The workspace may disappear during a wait, so it is
 * checked before it is used again.
 */
#include "app/community/AccountDeletion.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QUrl>
#include <chrono>

#include "app/backend/BackendService.h"
#include "app/net/HttpClient.h"
#include "app/workspace/BusyFlag.h"
#include "app/workspace/TessalyDAWState.h"

namespace tessaly {
namespace {

// The server removes every task folder of the account before it answers.
constexpr std::chrono::seconds kDeletionTimeout{120};

}  // namespace

QCoro::Task<AccountDeletionAnswer> requestAccountDeletion(QNetworkAccessManager& network, QString apiBaseUrl,
                                                          QString accessToken) {
  QNetworkRequest request(QUrl(apiBaseUrl + QStringLiteral("/api/account/delete")));
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
  const QByteArray verb = "POST";
  // In a form body a bare "+" means a space, so the token is escaped: "a+b" is sent as "a%2Bb".
  const QByteArray body = "access_token=" + QUrl::toPercentEncoding(accessToken);
  const std::optional<std::chrono::milliseconds> timeout = kDeletionTimeout;
  const HttpResponse response = co_await sendHttpRequest(network, verb, request, body, timeout);
  AccountDeletionAnswer answer;
  // Only 200 means deleted. Another answer counts as refused when it has a text "detail";
  // otherwise the kind keeps its default, failed.
  if (response.status == 200) {
    answer.kind = AccountDeletionAnswer::Kind::deleted;
  } else if (response.answered()) {
    // Parsing without exceptions turns a body that is not JSON into a discarded value, which fails
    // the `is_object` test.
    const Json reason = Json::parse(response.body.toStdString(), nullptr, false);
    if (reason.is_object() && reason.contains("detail") && reason["detail"].is_string()) {
      answer.kind = AccountDeletionAnswer::Kind::refused;
      answer.detail = QString::fromStdString(reason["detail"].get<std::string>());
    }
  }
  co_return answer;
}

QCoro::Task<> deleteAccount(TessalyDAWState& workspace, BackendService& backend) {
  QPointer<TessalyDAWState> alive(&workspace);
  BusyFlag busy(
      workspace, &TessalyDAWStateBase::isProcessing,
      [](TessalyDAWStateBase& s) { s.statusMessage = "Deleting account and wiping data..."; },
      [](TessalyDAWStateBase& s) { s.statusMessage.clear(); });
  const auto session = backend.currentSession();
  AccountDeletionAnswer answer;
  // Without a session no request is sent, and the default answer leads to the network error
  // message.
  if (session) {
    QNetworkAccessManager network;  // lives as long as this flow's request
    const QString base = QString::fromStdString(workspace.base.apiBaseUrl);
    answer = co_await requestAccountDeletion(network, base, session->accessToken);
  }
  if (answer.kind == AccountDeletionAnswer::Kind::deleted) {
    // The signed-out event replaces the whole window with the sign-in screen.
    co_await backend.signOut();
    // Returns without touching `workspace`, which may be gone once listeners have handled the
    // sign-out.
    co_return;
  }
  if (!alive) co_return;
  workspace.showSaveConfirmation(answer.kind == AccountDeletionAnswer::Kind::refused
                                     ? QStringLiteral("Deletion failed: ") + answer.detail
                                     : QStringLiteral("Network Error: Could not delete account."));
}

}  // namespace tessaly
