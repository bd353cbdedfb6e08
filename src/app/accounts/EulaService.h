#pragma once
// The terms of service: the newest published version and who accepted it.
// UI thread only.

#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/backend/BackendTypes.h"

namespace tessaly {

class BackendService;

// One version of the terms.
struct EulaModel {
  int versionNumber = 0;
  QString title;
  QString content;

  // A "license_agreements" row; an error when "version_number", "title" or
  // "content" is missing or of another type.
  static BackendResult<EulaModel> fromMap(const Json& row);
  bool operator==(const EulaModel&) const = default;
};

// What the gate needs to know about the terms; the backend-backed service
// below is the program's, tests script their own.
class TermsSource {
 public:
  virtual ~TermsSource() = default;
  // The newest terms, or nothing when none are published.
  virtual QCoro::Task<BackendResult<std::optional<EulaModel>>> fetchLatestEula() = 0;
  virtual QCoro::Task<BackendResult<bool>> hasUserAcceptedVersion(QString userId, int version) = 0;
};

class EulaService : public TermsSource {
 public:
  explicit EulaService(BackendService& backend) : backend_(backend) {}

  QCoro::Task<BackendResult<std::optional<EulaModel>>> fetchLatestEula() override;
  QCoro::Task<BackendResult<bool>> hasUserAcceptedVersion(QString userId, int version) override;
  // Records that the user accepted `version`.
  QCoro::Task<BackendResult<Done>> acceptEula(QString userId, int version);

 private:
  BackendService& backend_;
};

}  // namespace tessaly
