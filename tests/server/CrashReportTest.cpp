// POST /crash stores bounded reports in the data folder.

#include <algorithm>
#include <fstream>
#include <iterator>

#include "BackendFixture.h"
#include "server/crash/CrashReportModule.h"

namespace tessaly::server::test {
namespace {

using CrashReportTest = BackendFixture;

// The folder is listed in no particular order, so a caller that needs one must sort. It must exist
// even when no report was stored, or the iterator throws.
std::vector<std::filesystem::path> storedReports(const std::filesystem::path& dataDir) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dataDir / "crash-reports"))
    files.push_back(entry);
  return files;
}

TEST_F(CrashReportTest, StoresEachReportAsAFile) {
  // The name tries to climb out of the folder. The report must still be found inside it, under the
  // id that the server answers.
  auto reply = client_->Post("/crash?name=../../escape", R"({"exception":"boom"})", "application/json");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  const auto files = storedReports(dataDir());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].extension(), ".json");
  std::ifstream file(files[0]);
  std::string text((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(text, R"({"exception":"boom"})");
  EXPECT_EQ(Json::parse(reply->body)["id"], files[0].filename().string());
}

TEST_F(CrashReportTest, RefusesEmptyAndOversizeReports) {
  auto empty = client_->Post("/crash", "", "application/json");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 400);
  // One byte over the limit is the smallest body that must be refused.
  auto huge = client_->Post("/crash", std::string(kMaxCrashReportBytes + 1, 'x'), "text/plain");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->status, 413);
  EXPECT_TRUE(storedReports(dataDir()).empty());
}

TEST_F(CrashReportTest, KeepsOnlyTheNewestReports) {
  // Five more than are kept, so reports 0 to 4 must go and "report 5" becomes the oldest one left.
  for (std::size_t i = 0; i < kMaxStoredCrashReports + 5; ++i) {
    auto reply = client_->Post("/crash", "report " + std::to_string(i), "text/plain");
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200);
  }
  auto files = storedReports(dataDir());
  ASSERT_EQ(files.size(), kMaxStoredCrashReports);
  // Sorting by path gives the order of age only because the file names sort in the order the
  // reports were stored.
  std::sort(files.begin(), files.end());
  std::ifstream oldest(files.front());
  std::string text((std::istreambuf_iterator<char>(oldest)), {});
  EXPECT_EQ(text, "report 5");
}

}  // namespace
}  // namespace tessaly::server::test
