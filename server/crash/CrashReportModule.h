#pragma once
// POST /crash: the workstation's crash reporter delivers pending reports
// here. Each report is stored as one file in the data folder; reports and
// the folder are bounded, so a crash loop cannot fill the disk.

#include <filesystem>
#include <mutex>

#include "server/http/RouteModule.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace tessaly::server {

struct ServerContext;

inline constexpr std::size_t kMaxCrashReportBytes = 1024 * 1024;
inline constexpr std::size_t kMaxStoredCrashReports = 200;

class CrashReportModule : public RouteModule {
 public:
  explicit CrashReportModule(ServerContext& context);
  void registerRoutes(Routes& routes) override;

 private:
  void receive(const httplib::Request& req, httplib::Response& res);
  void dropOldestBeyondLimit();

  std::filesystem::path folder_;
  std::mutex mutex_;  // one writer at a time keeps the count bound exact
};

}  // namespace tessaly::server
