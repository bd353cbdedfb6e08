// Saves killed at random moments: a project saved over an existing one and
// the autosave, each written by a child process that is killed with SIGKILL
// while it writes. Whatever the moment, the file on disk is one whole
// version, the previous or the new.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "CrashSafeSaveVersions.h"
#include "SaveVictim.h"
#include "core/io/AtomicFile.h"

namespace tessaly {
namespace {

// Starts this test program again as a save victim; its stdout is `readyFd`.
pid_t startVictim(const std::string& kind, const std::string& target, const std::string& folder,
                  int& readyFd) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ::execl(self.c_str(), self.c_str(), test::kSaveVictimFlag, kind.c_str(), target.c_str(), folder.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  readyFd = pipeFds[0];
  return pid;
}

// Waits for the victim's "about to save" byte (the start of a process takes
// what it takes on a loaded machine), lets it save for a random while and
// kills it. Answers false when the victim never got ready.
bool killWhileSaving(pid_t pid, int readyFd, std::chrono::microseconds delay) {
  char byte = 0;
  const bool ready = ::read(readyFd, &byte, 1) == 1;
  ::close(readyFd);
  if (ready) std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return ready && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

void writeFile(const std::string& path, std::size_t size, char fill) {
  std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

// The version a file holds whole, or -1.
int projectVersionIn(const std::string& path, const std::string& scratch) {
  QDir(QString::fromStdString(scratch)).removeRecursively();
  QDir().mkpath(QString::fromStdString(scratch));
  const auto unpacked = unpackProjectArchive(path, scratch);
  if (!unpacked.ok() || !unpacked->documentText) return -1;
  const auto document = decodeProjectDocument(*unpacked->documentText);
  if (!document.ok() || unpacked->stemPaths.size() != 1) return -1;
  for (int version : {0, 1})
    if (document->projectName == test::versionName(version) &&
        document->allStemsNotes.find("vocals")->size() == 4000)
      return version;
  return -1;
}

int autosaveVersionIn(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto restored = decodeAutosave(text);
  if (!restored.ok()) return -1;
  for (int version : {0, 1})
    if (restored->projectName == test::versionName(version) &&
        restored->allStemsNotes.find("vocals")->size() == 4000)
      return version;
  return -1;
}

// Hidden temporaries beside the target: what a kill in the middle of a save
// leaves behind.
int leftoverTemporaries(const std::string& folder, const std::string& name) {
  return static_cast<int>(
      QDir(QString::fromStdString(folder))
          .entryList({"." + QString::fromStdString(name) + ".*"}, QDir::Files | QDir::Hidden)
          .size());
}

struct KillRun {
  int kills = 0;
  int killedMidSave = 0;
};

template <class VersionIn>
KillRun killRepeatedly(const std::string& kind, const std::string& target, const std::string& folder,
                       VersionIn versionIn) {
  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> delayUs(0, 40'000);
  KillRun run;
  const std::string name = std::filesystem::path(target).filename();
  for (int round = 0; round < 50; ++round) {
    const int before = leftoverTemporaries(folder, name);
    int readyFd = -1;
    const pid_t pid = startVictim(kind, target, folder, readyFd);
    if (pid < 0) {
      ADD_FAILURE() << "cannot start the victim";
      return run;
    }
    if (!killWhileSaving(pid, readyFd, std::chrono::microseconds(delayUs(random)))) {
      ADD_FAILURE() << "the victim of round " << round << " did not run until killed";
      return run;
    }
    ++run.kills;
    if (leftoverTemporaries(folder, name) > before) ++run.killedMidSave;
    EXPECT_NE(versionIn(target), -1) << kind << " after the kill of round " << round;
  }
  return run;
}

class CrashSafeSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    folder = root.path().toStdString();
    writeFile(folder + "/original.dat", 3 << 20, 'o');
    writeFile(folder + "/vocals.ogg", 2 << 20, 'v');
  }
  QTemporaryDir root;
  std::string folder;
};

TEST_F(CrashSafeSaveTest, AProjectSavedOverAnotherIsAlwaysOneWholeVersion) {
  const std::string target = folder + "/song.tsp";
  ASSERT_TRUE(writeProjectArchive(target, encodeProjectDocument(test::projectVersion(0)),
                                  test::archiveFiles(folder)));
  const std::string scratch = folder + "/unpacked";
  const KillRun run = killRepeatedly(
      "project", target, folder, [&](const std::string& path) { return projectVersionIn(path, scratch); });
  EXPECT_EQ(run.kills, 50);
  EXPECT_GT(run.killedMidSave, 0);  // the kills did land inside saves
}

TEST_F(CrashSafeSaveTest, TheAutosaveIsAlwaysOneWholeVersion) {
  const std::string target = folder + "/autosave_session.json";
  ASSERT_TRUE(
      writeFileAtomically(target, encodeAutosave(test::autosaveVersion(0), "2026-12-15T10:00:00.000")));
  const KillRun run = killRepeatedly("autosave", target, folder, autosaveVersionIn);
  EXPECT_EQ(run.kills, 50);
  EXPECT_GT(run.killedMidSave, 0);
}

}  // namespace
}  // namespace tessaly
