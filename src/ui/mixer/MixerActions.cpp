/*
 * Turns the move of a mixer control into a state change and an engine update. The channel state or
 * the solo set is written first, then applied, and notifyChanged() comes last, so the new state is
 * stored before listeners are told. The strip kind picks the route: applyVolume() and panVoices()
 * choose the voices or engine calls, and markDirtyInDrumGroup() records edits to the drum bus and
 * its pieces.
 */
#include "ui/mixer/MixerActions.h"

#include <cassert>

#include "app/workspace/DawAudioController.h"
#include "app/workspace/TessalyDAWState.h"
#include "core/mixing/MixingRules.h"

namespace tessaly {

namespace {
// The pieces a drum bus volume change is passed on to. They repeat the keys of drumMembers() and
// have to change together with them, or a piece would miss the bus fader.
constexpr const char* kDrumMembers[] = {"kick", "snare", "hihat", "toms", "cymbals"};
}  // namespace

// The lambdas keep a reference to `audio`, so the controller must outlive whatever holds these
// calls.
MixerEngineCalls MixerEngineCalls::of(DawAudioController& audio) {
  return {[&audio] { audio.refreshAllVolumes(); },
          [&audio](const std::string& key) { audio.updateStemVolume(key); },
          [&audio](const std::string& key) { audio.applyStemPlugins(key); },
          [&audio] { audio.applyMasterPlugins(); }};
}

// Returns a reference into `state`, so assigning through it changes the stored slot. The assert
// vanishes when NDEBUG is defined; a number outside 1..4 then lands on plugin4.
std::string& pluginSlot(ChannelState& state, int slot) {
  assert(slot >= 1 && slot <= 4);
  switch (slot) {
    case 1:
      return state.plugin1;
    case 2:
      return state.plugin2;
    case 3:
      return state.plugin3;
    default:
      return state.plugin4;
  }
}

MixerActions::MixerActions(TessalyDAWState& workspace, MixerEngineCalls calls)
    : workspace_(workspace), calls_(std::move(calls)) {}

void MixerActions::setVolume(StripKind kind, const std::string& key, double volume, bool userMove) {
  workspace_.base.getChannelState(key).volume = volume;
  if (userMove && (kind == StripKind::master || kind == StripKind::track)) workspace_.triggerAutoSave();
  applyVolume(kind, key);
  markDirtyInDrumGroup(kind, key);
  workspace_.notifyChanged();
}

void MixerActions::toggleMute(StripKind kind, const std::string& key) {
  ChannelState& state = workspace_.base.getChannelState(key);
  state.isMuted = !state.isMuted;
  applyVolume(kind, key);
  markDirtyInDrumGroup(kind, key);
  workspace_.notifyChanged();
}

void MixerActions::toggleSolo(StripKind, const std::string& key) {
  OrderedSet& solo = workspace_.base.soloedStems;
  // erase() doubles as the test: a key that was in the set is taken out, otherwise it is put in.
  if (!solo.erase(key)) solo.insert(key);
  // Soloing one strip affects how the others are heard, so all volumes are refreshed, whatever the
  // strip kind.
  calls_.refreshAllVolumes();
  workspace_.notifyChanged();
}

// No new volume is passed in: the master value is read back from the state, and the other cases
// hand over at most a key. Callers must therefore write the state first.
void MixerActions::applyVolume(StripKind kind, const std::string& key) {
  TessalyDAWStateBase& s = workspace_.base;
  switch (kind) {
    case StripKind::master:
      workspace_.engine().setGlobalVolume(
          static_cast<float>(masterOutputVolume(s.getChannelState("master"))));
      return;
    case StripKind::track:
      calls_.refreshAllVolumes();
      return;
    case StripKind::drumBus:
      // The bus voice stays silent: the kit is heard through its pieces.
      if (const VoiceHandleId* voice = s.stemHandles.find("drums")) workspace_.setVoiceVolume(*voice, 0.0);
      for (const char* member : kDrumMembers) calls_.updateStemVolume(member);
      return;
    case StripKind::drumMember:
      calls_.updateStemVolume(key);
      return;
  }
}

void MixerActions::setPan(StripKind kind, const std::string& key, double pan, bool userMove) {
  workspace_.base.getChannelState(key).pan = pan;
  if (userMove && (kind == StripKind::master || kind == StripKind::track)) workspace_.triggerAutoSave();
  panVoices(kind, key, pan);
  markDirtyInDrumGroup(kind, key);
  workspace_.notifyChanged();
}

// Master sends the same pan to the original mix, the synth and each stem voice. Other strips reach
// one voice at most, with "original" and "synth" tested before the stem handles; a key without a
// voice changes only the stored state.
void MixerActions::panVoices(StripKind kind, const std::string& key, double pan) {
  TessalyDAWStateBase& s = workspace_.base;
  audio::AudioEngine& engine = workspace_.engine();
  const auto panVoice = [&](std::optional<VoiceHandleId> voice) {
    // A handle can be absent or no longer valid, so both are checked before the engine is asked to
    // pan.
    if (voice && engine.isValidVoiceHandle(*voice)) engine.setPan(*voice, static_cast<float>(pan));
  };
  if (kind == StripKind::master) {
    panVoice(s.originalMixHandle);
    panVoice(s.synthHandle);
    for (const auto& [stem, voice] : s.stemHandles) panVoice(voice);
  } else if (key == "original") {
    panVoice(s.originalMixHandle);
  } else if (key == "synth") {
    panVoice(s.synthHandle);
  } else if (const VoiceHandleId* voice = s.stemHandles.find(key)) {
    panVoice(*voice);
  }
}

bool MixerActions::choosePlugin(StripKind kind, const std::string& key, int slot, const std::string& name) {
  std::string& stored = pluginSlot(workspace_.base.getChannelState(key), slot);
  if (stored == name) return false;
  stored = name;
  markDirtyInDrumGroup(kind, key);
  reapplyPlugins(kind, key);
  return true;
}

void MixerActions::reapplyPlugins(StripKind kind, const std::string& key) {
  if (kind == StripKind::master)
    calls_.applyMasterPlugins();
  else
    calls_.applyStemPlugins(key);
  markDirtyInDrumGroup(kind, key);
  workspace_.notifyChanged();
}

void MixerActions::markDirtyInDrumGroup(StripKind kind, const std::string& key) {
  if (kind == StripKind::drumBus || kind == StripKind::drumMember) workspace_.base.dirtyStems.insert(key);
}

}  // namespace tessaly
