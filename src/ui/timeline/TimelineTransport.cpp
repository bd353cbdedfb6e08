/*
 * Each timer tick runs onFrame, which takes one engine position and derives everything else from
 * it. Loop and trim are settled first, since they can replace the position or end the frame; then
 * come the playhead, meters, voice volumes and scrolling. syncTicker must be called once playback
 * begins, and the ticker stops itself.
 */
#include "ui/timeline/TimelineTransport.h"

#include "core/mixing/MixingRules.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "app/workspace/DawAudioController.h"
#include "core/timeline/TimelineRules.h"
#include "core/workspace/ViewGeometry.h"
#include "ui/timeline/ScrollPosition.h"

namespace tessaly {

namespace {
int frameIntervalMs() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double rate = screen ? screen->refreshRate() : 0.0;
  // 60 Hz gives 17 ms and 144 Hz gives 7 ms. Without a screen, or with a reported rate below 30,
  // it falls back to 16 ms.
  return rate >= 30.0 ? std::max(1, static_cast<int>(std::lround(1000.0 / rate))) : 16;
}
}  // namespace

TimelineTransport::TimelineTransport(TessalyDAWState& state, NoteView& notes, ScrollPosition* horizontal,
                                     ScrollPosition* vertical, QObject* parent)
    : QObject(parent), state_(state), notes_(notes), horizontal_(horizontal), vertical_(vertical) {
  playhead_ = state_.base.playheadTime;
  // Qt's default coarse timer may be off by about 5 %, which would make the playhead uneven.
  ticker_.setTimerType(Qt::PreciseTimer);
  ticker_.setInterval(frameIntervalMs());
  connect(&ticker_, &QTimer::timeout, this, &TimelineTransport::onFrame);
}

void TimelineTransport::setPlayhead(double seconds) {
  if (seconds == playhead_) return;
  playhead_ = seconds;
  emit playheadChanged(seconds);
}

void TimelineTransport::syncTicker() {
  // A running ticker is left alone, since starting it again would restart its interval.
  if (state_.base.isPlaying && !ticker_.isActive()) ticker_.start();
}

void TimelineTransport::onFrame() {
  TessalyDAWStateBase& s = state_.base;
  // Returns without stopping the ticker, so the loop picks up again by itself after the upload.
  if (s.isUploading) return;
  if (!s.isPlaying) {
    // The last tick after a stop takes over the workspace's position, unless the user is
    // scrolling.
    if (!s.isUserScrolling) setPlayhead(s.playheadTime);
    ticker_.stop();
    return;
  }
  const auto reference = referenceVoice();
  // With no valid voice there is no clock to follow, so playback pauses and goes back to the
  // start.
  if (!reference) {
    state_.audio().pauseAllPlayers();
    state_.jumpToTimelinePosition(0);
    return;
  }
  const auto position = state_.engine().getPosition(*reference);
  double pos = position.ok() ? *position : 0.0;

  // Checked before the trim, which then sees the wrapped position. With a loop from 4 to 8 s and
  // the trim end at 10 s, a position of 8.01 becomes 4 and playback goes on.
  if (s.loopEnabled && s.loopEnd > s.loopStart && s.loopEnd > 0 && pos >= s.loopEnd) {
    state_.audio().seekAllPlayers(s.loopStart);
    pos = s.loopStart;
  }
  // Applies only when the trim end lies before the song's end.
  if (s.trimEnd < s.songDuration && pos >= s.trimEnd) {
    state_.audio().pauseAllPlayers();
    state_.audio().seekAllPlayers(s.trimStart);
    setPlayhead(s.trimStart);
    state_.update([&] { s.playheadTime = s.trimStart; });
    return;
  }
  // Both times trail the engine: at 5.00 s the playhead shows 4.90 and the meters use 4.98. The
  // max holds them at 0 just after the start.
  const double shown = std::max(0.0, pos - kVisualLatency);
  const double meterTime = std::max(0.0, pos - kMeterLatency);
  setPlayhead(shown);
  s.playheadTime = shown;
  updateMeters(meterTime);
  applyCutMuting(meterTime);
  // Following pauses while the user scrolls, so the view is not pulled away. The playhead and
  // meters still advance.
  if (!s.isUserScrolling) {
    followHorizontally(shown);
    followVertically(pos);
  }
  emit frameAdvanced();
}

std::optional<audio::VoiceHandle> TimelineTransport::referenceVoice() {
  const TessalyDAWStateBase& s = state_.base;
  audio::AudioEngine& engine = state_.engine();
  // Stored handles can outlive their voices, so each is checked. The original mix comes first,
  // then the first stem with a valid voice.
  if (s.originalMixHandle && engine.isValidVoiceHandle(*s.originalMixHandle)) return *s.originalMixHandle;
  for (const auto& [key, handle] : s.stemHandles)
    if (engine.isValidVoiceHandle(handle)) return handle;
  return std::nullopt;
}

void TimelineTransport::updateMeters(double meterTime) {
  TessalyDAWStateBase& s = state_.base;
  if (s.meterLevels.contains("synth")) {
    const ChannelState& synth = s.getChannelState("synth");
    const double gain = synth.isMuted ? 0.0 : synth.volume;
    // The view may still hold older notes, so it is updated before the level is read.
    notes_.update(s.rawNotes());
    state_.setMeterLevel("synth", notes_.synthLevel(meterTime) * gain);
  }
  std::vector<double> heard;  // what reaches the output bus
  // Reads back the level stored just above, with mute and volume already applied.
  if (const double* synth = s.meterLevels.find("synth")) heard.push_back(*synth);
  for (const auto& [key, source] : state_.stemSources) {
    if (key == "instrumental" || !s.meterLevels.contains(key)) continue;
    const ChannelState& channel = s.getChannelState(key);
    const double gain = channel.isMuted ? 0.0 : channel.volume;
    const double level = calculateAudioLevel(channel.rmsEnvelope, meterTime) * gain;
    state_.setMeterLevel(key, level);
    // A drum piece still gets its own meter, but adding it here would count it twice in the master
    // level.
    if (!isDrumMember(key)) heard.push_back(level);  // the pieces are heard through "drums"
  }
  // The master strip shows the tracks together, after its own fader.
  const ChannelState& master = s.getChannelState("master");
  const double masterGain = master.isMuted ? 0.0 : master.volume;
  // Capped at full scale: a combined level of 0.8 with a master volume of 1.5 gives 1.2 and shows
  // as 1.0.
  state_.setMeterLevel("master", std::min(combinedMeterLevel(heard) * masterGain, 1.0));
}

void TimelineTransport::applyCutMuting(double meterTime) {
  TessalyDAWStateBase& s = state_.base;
  audio::AudioEngine& engine = state_.engine();
  for (const auto& [key, handle] : s.stemHandles) {
    if (!engine.isValidVoiceHandle(handle)) continue;
    const double volume =
        cutAwareVoiceVolume(key, s.cutRegions, meterTime, state_.audio().getEffectiveVolume(key));
    // Set anew for every valid stem voice on each playing frame, so no muted state has to be
    // remembered or undone when a cut ends.
    engine.setVolume(handle, static_cast<float>(volume));
  }
}

void TimelineTransport::followHorizontally(double shown) {
  // An extent of 0 means the whole canvas fits, so there is nothing to scroll.
  if (!horizontal_ || !horizontal_->attached() || horizontal_->extent() <= 0) return;
  horizontal_->jumpTo(clampScroll(playheadScrollTarget(shown, state_.base.zoomX, horizontal_->viewport()),
                                  horizontal_->extent()));
}

void TimelineTransport::followVertically(double position) {
  const TessalyDAWStateBase& s = state_.base;
  if (!vertical_ || !vertical_->attached() || s.rawNotes().empty()) return;
  notes_.update(s.rawNotes());
  const auto pitch = notes_.soundingRegister(position);
  // With no pitch to follow at this position, the view stays where it is.
  if (!pitch) return;
  const double target =
      registerScrollTarget(*pitch, s.timelineMaxMidi(), s.zoomY, vertical_->viewport(), vertical_->extent());
  // Moves part of the way each frame instead of jumping like the horizontal view; no value means
  // no move is needed.
  if (const auto next = easedScroll(vertical_->offset(), target)) vertical_->jumpTo(*next);
}

}  // namespace tessaly
