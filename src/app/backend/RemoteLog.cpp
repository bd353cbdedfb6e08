/*
 * Sends log lines and fetches page texts through BackendService, turning failures into console
 * output or a fallback text. `logToSupabase` prints first and then starts `logEvent` without
 * waiting, so a message is on the console even when the backend cannot be reached.
 */
#include "app/backend/RemoteLog.h"
#include "app/shell/LogCategories.h"

#include <QDebug>

#include "app/backend/BackendService.h"

namespace tessaly {
namespace {

Json logRow(const std::optional<BackendSession>& session, const QString& platform, const QString& severity,
            const QString& message) {
  return Json{{"user_id", session ? Json(session->userId.toStdString()) : Json(nullptr)},
              {"platform", platform.toStdString()},
              {"layer", "client"},
              {"severity", severity.toStdString()},
              {"message", message.toStdString()}};
}

}  // namespace

void RemoteLog::logToSupabase(const QString& message, const QString& severity) {
  if (severity == QLatin1String("ERROR") || severity == QLatin1String("WARNING"))
    qCWarning(lcRemoteLog).noquote() << "[" + severity + "] " + message;
  else
    qCInfo(lcRemoteLog).noquote() << "[" + severity + "] " + message;
  logEvent(message, QString::fromLatin1(kPlatformTag), severity);  // not awaited
}

// The strings are taken by value because the coroutine outlives the call in `logToSupabase`, whose
// references may be gone by then.
QCoro::Task<> RemoteLog::logEvent(QString message, QString platform, QString severity) {
  const QString table = QStringLiteral("system_logs");
  Json row = logRow(backend_.currentSession(), platform, severity, message);
  const auto result = co_await backend_.insert(table, std::move(row));
  // The outcome goes to the console only. Reporting a failure through `logToSupabase` would start
  // another insert, which could fail in turn.
  if (result.ok())
    qCDebug(lcRemoteLog).noquote() << "✅ Successfully sent " + severity + " log to Supabase!";
  else
    qCDebug(lcRemoteLog).noquote() << "❌ Failed to send log to Supabase: " + result.error().message;
}

QCoro::Task<QString> RemoteLog::fetchAppContent(QString key) {
  TableQuery query;
  query.columns = QStringLiteral("content");
  query.equals = {{QStringLiteral("key"), key}};
  const QString table = QStringLiteral("app_content");
  const auto row = co_await backend_.selectSingle(table, query);
  // `ok` must be tested first, since `value` throws when the result holds an error.
  if (!row.ok() || !row.value().contains("content") || !row.value()["content"].is_string())
    co_return QStringLiteral("Failed to load content.");
  co_return QString::fromStdString(row.value()["content"].get<std::string>());
}

}  // namespace tessaly
