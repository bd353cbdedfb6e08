/*
 * Checks that a file is replaced either completely or not at all. Each test works in a folder of
 * its own and looks at two things afterwards: the content under the target path and the number of
 * entries in the folder, which would reveal a forgotten temporary. The writer callbacks stand for
 * encoders that fail midway or swap the temporary for a file of their own.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/io/AtomicFile.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string and raises no error.
std::string readText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // folder. Leftovers under the same name are removed first, or the entry counts would be off.
    folder = fs::temp_directory_path() / ("atomic-file-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }
  // Counts direct entries only, and a subfolder counts as one.
  std::size_t filesInFolder() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }
  fs::path folder;
};

TEST_F(AtomicFileTest, ReplacesTheFileWithTheGivenPermissions) {
  const fs::path target = folder / "session.json";
  ASSERT_TRUE(writeFileAtomically(target, "old"));
  ASSERT_TRUE(writeFileAtomically(target, "new", 0600));
  EXPECT_EQ(readText(target), "new");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(filesInFolder(), 1u);  // no temporary stays behind
}

TEST_F(AtomicFileTest, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  const fs::path target = folder / "project.tsp";
  ASSERT_TRUE(writeFileAtomically(target, "previous"));

  const Status failed = writeFileThroughTemporary(target, [](const fs::path& temporary) -> Status {
    // The stream is a temporary object that closes at the end of the statement, so "half" is
    // already on disk when the error is returned.
    std::ofstream(temporary) << "half";
    return Error{"the encoder gave up"};
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "the encoder gave up");
  EXPECT_EQ(readText(target), "previous");
  EXPECT_EQ(filesInFolder(), 1u);

  // A folder where the file should be cannot be replaced by a file.
  fs::create_directories(folder / "taken");
  const Status refused = writeFileAtomically(folder / "taken", "bytes");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("taken"), std::string::npos) << refused.error();
  // The two entries are project.tsp and the folder "taken"; the refused write added nothing.
  EXPECT_EQ(filesInFolder(), 2u);

  // A missing parent folder is an error and is not created on the way.
  EXPECT_FALSE(writeFileAtomically(folder / "missing" / "x", "bytes").ok());
}

// An archive library writes a file of its own and renames it over the path
// it was given: what ends up under the target is that file.
TEST_F(AtomicFileTest, AWriterMayReplaceTheTemporaryItself) {
  const fs::path target = folder / "stems.zip";
  const Status written = writeFileThroughTemporary(target, [](const fs::path& temporary) -> Status {
    const fs::path own = temporary.string() + ".own";
    // The stream closes at the end of this statement, so the content is complete before the
    // rename.
    std::ofstream(own) << "archive";
    // The path now leads to a different file, so a handle opened earlier on the temporary would no
    // longer refer to what ends up at the target.
    fs::rename(own, temporary);
    return okStatus();
  });
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(readText(target), "archive");
  EXPECT_EQ(filesInFolder(), 1u);
}

}  // namespace
}  // namespace tessaly
