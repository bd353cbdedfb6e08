/*
 * Turns queued commands and voice slots into interleaved stereo output on the audio thread.
 * render() first drains the queue into apply(), then works in blocks: each active, unpaused voice
 * is fetched into scratch_, filtered, scaled by its gliding gains and summed into bus_, which then
 * passes the bus filters and the global volume. The voices share scratch_ and bus_, so they are
 * mixed one after another. A voice leaves through endVoice(), by command or on reaching its
 * length, and publish() finally hands the positions to the control thread through status_.
 */
#include "audio/engine/Mixer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

#include "audio/engine/Source.h"
#include "audio/stream/StreamCursor.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace tessaly::audio {

namespace {

// Flushes denormals to zero while mixing: reverb and filter tails decaying
// into denormals would otherwise cost many times their normal price.
class DenormalGuard {
 public:
#if defined(__SSE__)
  DenormalGuard() : saved_(_mm_getcsr()) {
    // 0x8000 flushes denormal results to zero and 0x0040 reads denormal inputs as zero. The
    // register belongs to the calling thread, so the destructor restores it for whatever runs
    // there next.
    _mm_setcsr(saved_ | 0x8040);
  }
  ~DenormalGuard() {
    _mm_setcsr(saved_);
  }

 private:
  unsigned saved_;
#endif
};

// Offline rendering gives the reader this long to deliver a block.
constexpr auto kStreamWaitLimit = std::chrono::seconds(5);

}  // namespace

PanGains constantPowerPan(float pan) {
  // For pan 0.5, θ is 1.5·π/4 ≈ 1.178, giving gains of about 0.541 left and 1.307 right; their
  // squares add up to 2, as they do for any pan.
  const double theta = (std::clamp(pan, -1.f, 1.f) + 1.0) * std::numbers::pi / 4.0;
  return {static_cast<float>(std::numbers::sqrt2 * std::cos(theta)),
          static_cast<float>(std::numbers::sqrt2 * std::sin(theta))};
}

// One slot's playback state. The object is reused by later voices, so startVoice() must reset
// everything a former voice left behind.
struct Mixer::Voice {
  explicit Voice(int sampleRate) : filters(sampleRate) {
    gainLeft.configure(sampleRate, kParameterGlideSeconds / 2);
    gainRight.configure(sampleRate, kParameterGlideSeconds / 2);
  }
  bool active = false;
  std::uint32_t generation = 0;
  Source* source = nullptr;
  StreamCursor* cursor = nullptr;
  std::int64_t position = 0;
  std::int64_t length = 0;
  bool paused = true;
  bool fresh = true;  // has not sounded yet: changes apply at once, without a glide
  float volume = 1.f;
  float pan = 0.f;
  SmoothedValue gainLeft, gainRight;
  FilterChain filters;
};

Mixer::Mixer(int sampleRate, int voiceSlots)
    : sampleRate_(sampleRate),
      status_(new VoiceStatus[static_cast<size_t>(voiceSlots)]),
      scratch_(kBlockFrames * 2),
      bus_(kBlockFrames * 2),
      busChain_(std::make_unique<FilterChain>(sampleRate)) {
  for (int i = 0; i < voiceSlots; ++i) voices_.push_back(std::make_unique<Voice>(sampleRate));
  busChain_->restart(busFilters_);
  globalVolume_.configure(sampleRate, kParameterGlideSeconds);
  globalVolume_.snap(1.f);
}

Mixer::~Mixer() = default;

void Mixer::render(float* stereo, int frames) {
  DenormalGuard denormals;
  // Draining once, before any block is mixed, makes commands published together take effect at the
  // same frame. A call for 600 frames then mixes blocks of 256, 256 and 88.
  commands_.drain([this](const MixerCommand& command) { apply(command); });
  while (frames > 0) {
    const int block = std::min(frames, kBlockFrames);
    renderBlock(stereo, block);
    stereo += 2 * block;
    frames -= block;
  }
  publish();
}

// Returns null when the slot is out of range, has no active voice or holds another generation, so
// a late command cannot reach a voice that reused the slot.
Mixer::Voice* Mixer::liveVoice(const MixerCommand& command) {
  if (command.slot >= voices_.size()) return nullptr;
  Voice& voice = *voices_[command.slot];
  return voice.active && voice.generation == command.generation ? &voice : nullptr;
}

void Mixer::apply(const MixerCommand& command) {
  using Type = MixerCommand::Type;
  if (command.type == Type::startVoice) return startVoice(command);
  if (command.type == Type::setGlobalVolume) return globalVolume_.setTarget(command.value);
  if (command.type == Type::activateBusFilter) {
    if (busFilters_.activate(command.filter))
      busChain_->restartFilter(command.filter, busFilters_.paramsOf(command.filter));
    return;
  }
  if (command.type == Type::deactivateBusFilter) {
    busFilters_.deactivate(command.filter);
    return;
  }
  if (command.type == Type::setBusFilterParameter) {
    // Stored in the setup as well as sent to the chain, since a later activation restarts the
    // filter from the stored values. The parameter number must already be a valid index.
    busFilters_.paramsOf(command.filter)[static_cast<size_t>(command.parameter)] = command.value;
    busChain_->setParameter(command.filter, command.parameter, command.value);
    return;
  }
  if (command.type == Type::activateSourceFilter || command.type == Type::deactivateSourceFilter ||
      command.type == Type::setSourceFilterParameter) {
    Source& source = *command.source;
    if (command.type == Type::activateSourceFilter && !source.audioFilters.activate(command.filter)) return;
    if (command.type == Type::deactivateSourceFilter) {
      source.audioFilters.deactivate(command.filter);
      return;
    }
    if (command.type == Type::setSourceFilterParameter) {
      source.audioFilters.paramsOf(command.filter)[static_cast<size_t>(command.parameter)] = command.value;
    }
    // The source's setup serves voices started later; voices already playing this source have
    // filters of their own and are updated one by one, paused ones included.
    for (auto& voice : voices_) {
      if (!voice->active || voice->source != &source) continue;
      if (command.type == Type::activateSourceFilter) {
        voice->filters.restartFilter(command.filter, source.audioFilters.paramsOf(command.filter));
      } else {
        voice->filters.setParameter(command.filter, command.parameter, command.value);
      }
    }
    return;
  }

  Voice* voice = liveVoice(command);
  if (!voice) return;  // stopped or ended meanwhile
  switch (command.type) {
    case Type::stopVoice:
      endVoice(command.slot);
      break;
    case Type::setPaused:
      voice->paused = command.flag;
      status_[command.slot].paused.store(command.flag, std::memory_order_relaxed);
      break;
    case Type::seek:
      seekVoice(*voice, command.frame);
      status_[command.slot].seekSequence.store(command.seekSequence, std::memory_order_release);
      break;
    case Type::setVolume:
      setVoiceGains(*voice, command.value, voice->pan);
      break;
    case Type::setPan:
      setVoiceGains(*voice, voice->volume, command.value);
      break;
    case Type::setVoiceFilterParameter:
      // Changes this voice's filter alone. The source's setup keeps its value, so a later
      // source-wide change of the same parameter replaces this one.
      voice->filters.setParameter(command.filter, command.parameter, command.value);
      break;
    default:
      break;
  }
}

void Mixer::startVoice(const MixerCommand& command) {
  Voice& voice = *voices_[command.slot];
  voice.active = true;
  voice.generation = command.generation;
  voice.source = command.source;
  voice.cursor = command.cursor;
  voice.length = command.cursor ? command.cursor->lengthFrames() : command.source->lengthFrames;
  voice.paused = command.flag;
  // Must be set before setVoiceGains(), which snaps the gains of a fresh voice. Length and
  // position must likewise be set before seekVoice(), which clamps to the one and overwrites the
  // other.
  voice.fresh = true;
  voice.position = 0;
  voice.filters.restart(command.source->audioFilters);
  setVoiceGains(voice, command.value, command.value2);
  if (command.frame != 0) seekVoice(voice, command.frame);
  VoiceStatus& status = status_[command.slot];
  status.paused.store(voice.paused, std::memory_order_relaxed);
  status.positionAndGeneration.store(VoiceStatus::pack(voice.position, voice.generation),
                                     std::memory_order_release);
  // Stored last with release order, so a control thread that acquires this number also sees the
  // paused flag and position stored above.
  status.seekSequence.store(command.seekSequence, std::memory_order_release);
}

void Mixer::endVoice(std::uint32_t slot) {
  Voice& voice = *voices_[slot];
  voice.active = false;
  voice.source = nullptr;
  voice.cursor = nullptr;
  // The pointers are cleared first: once the control thread acquires this generation, the slot no
  // longer refers to the source or the cursor.
  status_[slot].endedGeneration.store(voice.generation, std::memory_order_release);
}

void Mixer::seekVoice(Voice& voice, std::int64_t frame) {
  // Seeking to the length itself is allowed; an unpaused voice then ends with the next block it
  // mixes.
  voice.position = std::clamp<std::int64_t>(frame, 0, voice.length);
  if (voice.cursor) voice.cursor->seek(voice.position);
}

// Volume and pan are kept apart because a command may change just one, and both gains are rebuilt
// from the pair. Volume 0.5 with pan 1 gives targets of about 0 and 0.707.
void Mixer::setVoiceGains(Voice& voice, float volume, float pan) {
  voice.volume = volume;
  voice.pan = std::clamp(pan, -1.f, 1.f);
  const PanGains gains = constantPowerPan(voice.pan);
  voice.gainLeft.setTarget(volume * gains.left);
  voice.gainRight.setTarget(volume * gains.right);
  if (voice.fresh) {
    voice.gainLeft.snap(voice.gainLeft.target());
    voice.gainRight.snap(voice.gainRight.target());
  }
}

void Mixer::renderBlock(float* stereo, int frames) {
  std::fill(bus_.begin(), bus_.begin() + 2 * frames, 0.f);
  for (std::uint32_t slot = 0; slot < voices_.size(); ++slot) {
    Voice& voice = *voices_[slot];
    if (!voice.active) continue;
    // Placed before the pause test so that a paused stream gets this call too, at its current
    // position.
    if (voice.cursor) voice.cursor->dropStale(voice.position);
    if (voice.paused) continue;
    mixVoice(slot, voice, frames);
  }
  // Runs even when no voice sounded, so that tails of the bus filters fade out rather than stop
  // with the last voice.
  busChain_->process(busFilters_, bus_.data(), frames);
  for (int f = 0; f < frames; ++f) {
    const float gain = globalVolume_.next();
    stereo[2 * f] = bus_[static_cast<size_t>(2 * f)] * gain;
    stereo[2 * f + 1] = bus_[static_cast<size_t>(2 * f + 1)] * gain;
  }
}

void Mixer::mixVoice(std::uint32_t slot, Voice& voice, int frames) {
  voice.fresh = false;
  if (voice.cursor && waitForStreams_) waitForStream(voice, frames);
  fetch(voice, frames);
  voice.filters.process(voice.source->audioFilters, scratch_.data(), frames);
  for (int f = 0; f < frames; ++f) {
    bus_[static_cast<size_t>(2 * f)] += scratch_[static_cast<size_t>(2 * f)] * voice.gainLeft.next();
    bus_[static_cast<size_t>(2 * f + 1)] += scratch_[static_cast<size_t>(2 * f + 1)] * voice.gainRight.next();
  }
  // The position advances by the whole block whatever the stream delivered, so a voice short of
  // data keeps time with the others. At position 768 of 1000, a block of 256 gives min(1024, 1000)
  // = 1000 and the voice ends.
  voice.position = std::min(voice.position + frames, voice.length);
  if (voice.position >= voice.length) endVoice(slot);
}

// Copies the voice's next frames into the scratch buffer as stereo; frames
// past the end are silence.
void Mixer::fetch(Voice& voice, int frames) {
  float* out = scratch_.data();
  if (voice.cursor) {
    voice.cursor->read(voice.position, out, frames);
    return;
  }
  const Source& source = *voice.source;
  // With 100 frames left and a block of 256, 100 are copied and 156 are silent.
  const int available = static_cast<int>(std::clamp<std::int64_t>(voice.length - voice.position, 0, frames));
  const float* in = source.samples.data() + voice.position * source.channels;
  if (source.channels == 2) {
    std::memcpy(out, in, sizeof(float) * 2 * static_cast<size_t>(available));
  } else {
    for (int f = 0; f < available; ++f) out[2 * f] = out[2 * f + 1] = in[f];
  }
  std::fill(out + 2 * available, out + 2 * frames, 0.f);
}

// Polls until the block is there or the limit has passed; after that fetch() reads whatever the
// cursor has. It sleeps, so it must stay out of real-time rendering.
void Mixer::waitForStream(Voice& voice, int frames) {
  const auto deadline = std::chrono::steady_clock::now() + kStreamWaitLimit;
  while (!voice.cursor->hasData(voice.position, frames) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

void Mixer::publish() {
  for (std::uint32_t slot = 0; slot < voices_.size(); ++slot) {
    const Voice& voice = *voices_[slot];
    // A voice that ended during this call is skipped: its last published position stays, and
    // endedGeneration tells of the end.
    if (!voice.active) continue;
    status_[slot].positionAndGeneration.store(VoiceStatus::pack(voice.position, voice.generation),
                                              std::memory_order_release);
  }
}

}  // namespace tessaly::audio
