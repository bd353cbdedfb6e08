/*
 * Checks that parseCommandLine turns the limit options into numbers, keeps the words after them as
 * the command, and reports bad input through its error text.
 */
#include <gtest/gtest.h>

#include "server/http/ServerOptions.h"

namespace tessaly::server {
namespace {

TEST(ServerOptions, AnalysisLimitsComeFromTheCommandLine) {
  const CommandLine line = parseCommandLine(
      {"--port", "0", "--max-upload-mb", "50", "--workers", "3", "--task-max-age-days", "2", "user", "list"});
  ASSERT_TRUE(line.error.empty()) << line.error;
  EXPECT_EQ(line.options.maxUploadMegabytes, 50u);
  EXPECT_EQ(line.options.analysisWorkers, 3u);
  EXPECT_EQ(line.options.taskMaxAgeDays, 2);
  EXPECT_EQ(line.command, (std::vector<std::string>{"user", "list"}));

  // Covers zero, a negative number, a word and an option with its value missing.
  for (const auto& bad : std::vector<std::vector<std::string>>{
           {"--workers", "0"}, {"--max-upload-mb", "-5"}, {"--task-max-age-days", "soon"}, {"--workers"}})
    EXPECT_FALSE(parseCommandLine(bad).error.empty()) << bad[0];
}

}  // namespace
}  // namespace tessaly::server
