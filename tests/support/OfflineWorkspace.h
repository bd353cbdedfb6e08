#pragma once
// The offline engine and a quiet workspace on it, as most tests want them.

#include <QString>
#include <memory>

#include "app/workspace/TessalyDAWState.h"
#include "audio/engine/AudioEngine.h"

namespace tessaly::test {

// Starts `engine` with offline output (render() mixes) and no log lines.
inline bool startOfflineEngine(audio::AudioEngine& engine) {
  audio::EngineOptions options;
  options.output = audio::EngineOptions::Output::offline;
  if (!engine.init(options).ok()) return false;
  engine.setLogSink([](audio::LogLevel, const std::string&) {});
  return true;
}

// A workspace on `engine` whose remote log goes nowhere.
inline std::unique_ptr<TessalyDAWState> quietWorkspace(audio::AudioEngine& engine, const QString& documents) {
  return std::make_unique<TessalyDAWState>(
      WorkspaceServices{engine, [](const QString&, const QString&) {}, documents});
}

}  // namespace tessaly::test
