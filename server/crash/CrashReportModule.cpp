/*
 * Accepts crash reports over POST, stores each accepted body as its own file and prunes the folder
 * to a fixed count. A request passes the empty and size checks and gets a generated name; writing
 * and pruning then run under one lock. The name begins with a time stamp, which pruning relies on
 * to find the oldest files by sorting.
 */
#include "server/crash/CrashReportModule.h"

#include <httplib.h>

#include <algorithm>
#include <vector>

#include "server/backend/Crypto.h"
#include "server/http/HttpJson.h"
#include "server/http/Log.h"
#include "server/http/ServerContext.h"
#include "server/store/Clock.h"
#include "server/store/Files.h"

namespace tessaly::server {
namespace {

// The stored file's extension follows the declared type; the name itself is
// ours (time and random), never taken from the request.
std::string extensionFor(const std::string& contentType) {
  // rfind with position 0 tests the prefix only, so "application/json; charset=utf-8" still gives
  // .json. The match is case-sensitive, and a missing type ends up as .bin.
  if (contentType.rfind("application/json", 0) == 0) return ".json";
  if (contentType.rfind("text/", 0) == 0) return ".txt";
  return ".bin";
}

std::string reportName(const std::string& contentType) {
  std::string stamp = isoNow();
  // Windows does not allow colons in file names. The random part added below keeps apart reports
  // that share a stamp.
  std::replace(stamp.begin(), stamp.end(), ':', '-');
  return stamp + "-" + randomToken(6) + extensionFor(contentType);
}

nlohmann::ordered_json tooLargeAnswer() {
  return {{"code", "report_too_large"}, {"message", "Crash reports are limited to 1 MiB"}};
}

}  // namespace

CrashReportModule::CrashReportModule(ServerContext& context)
    : folder_(context.dataFolder.crashReportsDir()) {}

void CrashReportModule::registerRoutes(Routes& routes) {
  // The handler captures this, so the module must outlive the registered route.
  routes.post("/crash", {kMaxCrashReportBytes, tooLargeAnswer()},
              [this](const httplib::Request& req, httplib::Response& res) { receive(req, res); });
}

void CrashReportModule::receive(const httplib::Request& req, httplib::Response& res) {
  if (req.body.empty()) {
    sendJson(res, 400, {{"code", "empty_report"}, {"message", "The crash report is empty"}});
    return;
  }
  if (req.body.size() > kMaxCrashReportBytes) {
    sendJson(res, 413, tooLargeAnswer());
    return;
  }
  const std::string name = reportName(req.get_header_value("Content-Type"));
  std::lock_guard lock(mutex_);
  if (!writeFileAtomically(folder_ / name, req.body, 0600)) {
    logError("could not store a crash report in " + folder_.string());
    sendJson(res, 500, {{"code", "storage_failed"}, {"message", "The crash report could not be stored"}});
    return;
  }
  // Pruning follows a successful write, so a failed store costs no older report.
  dropOldestBeyondLimit();
  logInfo("crash report stored as " + name);
  sendJson(res, 200, {{"id", name}});
}

// The caller must hold mutex_. Regular files of any name in the folder count as reports, so
// nothing else should be kept there.
void CrashReportModule::dropOldestBeyondLimit() {
  std::vector<std::filesystem::path> reports;
  std::error_code error;
  // With the error_code overload, a folder that cannot be opened gives an empty listing, and
  // nothing is removed.
  for (const auto& entry : std::filesystem::directory_iterator(folder_, error))
    if (entry.is_regular_file()) reports.push_back(entry.path());
  if (reports.size() <= kMaxStoredCrashReports) return;
  // Names start with the time stamp, so name order is age order.
  std::sort(reports.begin(), reports.end());
  // With 203 reports and a limit of 200, i takes 0, 1 and 2, the three oldest. A failed removal is
  // ignored; the file is counted again after the next stored report.
  for (std::size_t i = 0; i + kMaxStoredCrashReports < reports.size(); ++i)
    std::filesystem::remove(reports[i], error);
}

}  // namespace tessaly::server
