#pragma once
// What the mixer console's controls do: each writes the track's mixer state
// in the workspace, re-applies gains, pans or effects through the engine
// side, and redraws the workspace. Faders and pans of ordinary strips
// schedule an autosave; the drum group marks its tracks dirty instead.
// UI thread only; holds references to the workspace, owns nothing.

#include <functional>
#include <string>

namespace tessaly {

class DawAudioController;
class TessalyDAWState;
struct ChannelState;

// The engine-side calls the mixer makes; normally the workspace's audio
// controller. Tests replace them to watch what was applied.
struct MixerEngineCalls {
  std::function<void()> refreshAllVolumes;
  std::function<void(const std::string& key)> updateStemVolume;
  std::function<void(const std::string& key)> applyStemPlugins;
  std::function<void()> applyMasterPlugins;

  static MixerEngineCalls of(DawAudioController& audio);
};

// The kinds of strip, which differ in how their changes reach the engine.
enum class StripKind { master, track, drumBus, drumMember };

class MixerActions {
 public:
  MixerActions(TessalyDAWState& workspace, MixerEngineCalls calls);

  TessalyDAWState& workspace() { return workspace_; }

  // `volume` 0..1.5; `pan` -1..1. `userMove` is false for the double-click
  // resets, which schedule no autosave.
  void setVolume(StripKind kind, const std::string& key, double volume, bool userMove);
  void setPan(StripKind kind, const std::string& key, double pan, bool userMove);
  void toggleMute(StripKind kind, const std::string& key);
  void toggleSolo(StripKind kind, const std::string& key);
  // Stores `name` in slot 1..4 and re-applies the strip's effects. Choosing
  // what the slot already holds does nothing and answers false.
  bool choosePlugin(StripKind kind, const std::string& key, int slot, const std::string& name);
  // An effect parameter of `key` changed (already stored): re-apply.
  void reapplyPlugins(StripKind kind, const std::string& key);

 private:
  void panVoices(StripKind kind, const std::string& key, double pan);
  void applyVolume(StripKind kind, const std::string& key);
  void markDirtyInDrumGroup(StripKind kind, const std::string& key);

  TessalyDAWState& workspace_;
  MixerEngineCalls calls_;
};

// The slot `slot` (1..4) of a mixer state.
std::string& pluginSlot(ChannelState& state, int slot);

}  // namespace tessaly
