/*
 * Reads and writes the terms tables through the backend and turns rows into typed results. Backend
 * errors pass through unchanged and an unusable row becomes a `bad_row` error, so callers handle
 * both the same way. An absent row is no error: it means that no terms are published, or that the
 * user has not accepted the version.
 */
#include "app/accounts/EulaService.h"

#include "app/backend/BackendService.h"

namespace tessaly {
namespace {

BackendError badRow(const char* what) {
  return BackendError{0, QStringLiteral("bad_row"),
                      QStringLiteral("The terms row has no valid \"%1\".").arg(what)};
}

}  // namespace

BackendResult<EulaModel> EulaModel::fromMap(const Json& row) {
  if (!row.is_object()) return badRow("row");
  const auto version = row.find("version_number");
  const auto title = row.find("title");
  const auto content = row.find("content");
  // The version must be a JSON integer: 3 passes, while "3" or 3.0 is refused.
  if (version == row.end() || !version->is_number_integer()) return badRow("version_number");
  if (title == row.end() || !title->is_string()) return badRow("title");
  if (content == row.end() || !content->is_string()) return badRow("content");
  return EulaModel{version->get<int>(), QString::fromStdString(title->get<std::string>()),
                   QString::fromStdString(content->get<std::string>())};
}

QCoro::Task<BackendResult<std::optional<EulaModel>>> EulaService::fetchLatestEula() {
  TableQuery query;
  query.orderBy = QStringLiteral("version_number");
  // Highest version first and null versions last, so a row without a number cannot take the place
  // of the newest one.
  query.descending = true;
  query.nullsFirst = false;
  const QString table = QStringLiteral("license_agreements");
  const auto row = co_await backend_.selectMaybeSingle(table, query);
  if (!row.ok()) co_return row.error();
  if (!row.value()) co_return std::optional<EulaModel>();
  auto model = EulaModel::fromMap(*row.value());
  if (!model.ok()) co_return model.error();
  co_return std::optional<EulaModel>(model.value());
}

QCoro::Task<BackendResult<bool>> EulaService::hasUserAcceptedVersion(QString userId, int version) {
  TableQuery query;
  query.equals = {{QStringLiteral("user_id"), userId},
                  {QStringLiteral("agreement_version"), QString::number(version)}};
  const QString table = QStringLiteral("user_eula_acceptances");
  const auto row = co_await backend_.selectMaybeSingle(table, query);
  if (!row.ok()) co_return row.error();
  // The row's existence is the whole answer; its columns are not read.
  co_return row.value().has_value();
}

QCoro::Task<BackendResult<Done>> EulaService::acceptEula(QString userId, int version) {
  Json row = Json::object();
  // `hasUserAcceptedVersion` filters on these same two columns, so a change here must be made
  // there too.
  row["user_id"] = userId.toStdString();
  row["agreement_version"] = version;
  const QString table = QStringLiteral("user_eula_acceptances");
  auto inserted = co_await backend_.insert(table, std::move(row));
  co_return inserted;
}

}  // namespace tessaly
