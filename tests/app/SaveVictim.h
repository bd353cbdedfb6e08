#pragma once
// A child process that saves without end until it is killed: the crash-safe
// save test starts the test program again with "--save-victim KIND TARGET
// FOLDER" and kills it with SIGKILL at random moments.

namespace tessaly::test {

inline constexpr const char* kSaveVictimFlag = "--save-victim";

// What the victim writes, over and over, alternating between two versions:
// "project" (a .tsp archive at TARGET with the audio files of FOLDER) or
// "autosave" (the autosave file at TARGET). Writes one byte to stdout once it
// is about to start, then never returns.
[[noreturn]] void runSaveVictim(int argc, char** argv);

}  // namespace tessaly::test
