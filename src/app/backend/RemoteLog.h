#pragma once
// The remote log and the about-page text, both kept in the hosted backend.
// UI thread only.

#include <QString>

#include <qcoro/qcorotask.h>

namespace tessaly {

class BackendService;

// The build's platform tag in the "system_logs" rows.
inline constexpr const char* kPlatformTag = "tessaly-desktop-linux";

class RemoteLog {
 public:
  explicit RemoteLog(BackendService& backend) : backend_(backend) {}

  // Prints "[severity] message" to the console, then records it in the
  // backend without waiting. A failure of the log never reaches the caller.
  void logToSupabase(const QString& message, const QString& severity = QStringLiteral("INFO"));

  // Inserts one "system_logs" row {"user_id" (null when signed out),
  // "platform", "layer": "client", "severity", "message"}. Never fails
  // towards the caller; says on the console how it went.
  QCoro::Task<> logEvent(QString message, QString platform, QString severity);

  // A page text kept in the backend (the "content" of the "app_content" row
  // with `key`; the about page's is "about_me"), or "Failed to load
  // content." when it cannot be had.
  QCoro::Task<QString> fetchAppContent(QString key = QStringLiteral("about_me"));

 private:
  BackendService& backend_;
};

}  // namespace tessaly
