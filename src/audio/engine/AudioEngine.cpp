/*
 * Turns calls from control threads into MixerCommands for the audio thread, and keeps on the
 * control side what is needed to answer questions and free memory. A change to a voice or source
 * is checked under mutex_, recorded here where needed, and passed to send(). Commands carry raw
 * pointers, so an object given up here goes through retire() and is released by collectRetired()
 * once the audio thread has applied the commands pushed before. The way back is the per-slot
 * VoiceStatus, read for positions and for voices that ended. init() must come first; after
 * deinit() such calls are refused again.
 */
#include "audio/engine/AudioEngine.h"

#include <chrono>
#include <cmath>
#include <iostream>
#include <sstream>
#include <thread>

#include "audio/decode/AudioDecoder.h"
#include "audio/device/OutputDevice.h"
#include "audio/engine/Mixer.h"
#include "audio/engine/Source.h"
#include "audio/filters/FilterParams.h"
#include "audio/stream/StreamCursor.h"
#include "audio/stream/StreamReader.h"

namespace tessaly::audio {

// Bridges the device callback to the mixer. init() has to hand it to the device before the mixer
// exists, so the pointer is filled in later and must be set before the device starts:
// renderAudio() does not test it.
class EngineRenderer final : public AudioRenderer {
 public:
  void renderAudio(float* stereo, int frames) override { mixer->render(stereo, frames); }
  Mixer* mixer = nullptr;
};

// The control side's record of one voice slot.
struct AudioEngine::VoiceRecord {
  // Counts the voices started in this slot. It is part of the voice's handle, so an old handle
  // stops matching once the slot is played again.
  std::uint32_t generation = 0;
  bool live = false;  // started, and not stopped from here
  std::shared_ptr<Source> source;
  std::shared_ptr<StreamCursor> cursor;
  std::uint32_t seekSequence = 0;  // of the last start or seek sent
  double pendingPosition = 0.0;    // seconds, as of that start or seek
  bool paused = true;
};

// An object the audio thread may still use until it has applied command
// number `afterCommand`.
struct AudioEngine::Retired {
  std::shared_ptr<void> object;
  std::uint64_t afterCommand = 0;
};

namespace {

constexpr const char* kNotInitialised = "the audio engine is not initialised";
// How long a call waits for the audio thread to make room in a full queue.
constexpr auto kQueueWaitLimit = std::chrono::seconds(2);

void logToStderr(LogLevel level, const std::string& text) {
  const char* prefix = level == LogLevel::info ? "" : level == LogLevel::warning ? "warning: " : "error: ";
  std::cerr << "[audio] " << prefix << text << std::endl;
}

Status finite(float value, const char* what) {
  if (!std::isfinite(value)) return Error{std::string(what) + " must be a finite number"};
  return okStatus();
}

}  // namespace

AudioEngine::AudioEngine() : logSink_(logToStderr) {}

AudioEngine::~AudioEngine() {
  deinit();
}

AudioEngine& AudioEngine::shared() {
  static AudioEngine engine;
  return engine;
}

void AudioEngine::setLogSink(LogSink sink) {
  std::lock_guard lock(mutex_);
  logSink_ = sink ? std::move(sink) : LogSink(logToStderr);
}

// The callers hold mutex_, which is not recursive, so a sink must not call back into engine
// members that lock it.
void AudioEngine::log(LogLevel level, const std::string& text) const {
  logSink_(level, text);
}

Status AudioEngine::init(const EngineOptions& options) {
  std::lock_guard lock(mutex_);
  if (initialised_) return Error{"the audio engine is already initialised"};
  if (options.sampleRate < 8000 || options.blockFrames < 16 || options.voiceSlots < 1) {
    return Error{"unusable audio engine options"};
  }
  options_ = options;
  // The order matters from here on. The device needs the renderer, the mixer needs the rate the
  // device settled on, and start() may bring callbacks at once, so it comes after renderer_->mixer
  // is set.
  renderer_ = std::make_unique<EngineRenderer>();
  std::string fallbackReason;
  if (options.output == EngineOptions::Output::device) {
    auto opened = openPortAudioOutput(options.sampleRate, options.blockFrames, *renderer_);
    if (opened) {
      device_ = std::move(*opened);
    } else {
      fallbackReason = opened.error();
    }
  }
  if (!device_ && options.output != EngineOptions::Output::offline) {
    device_ = makeNullOutput(options.sampleRate, options.blockFrames, *renderer_);
    fellBack_ = options.output == EngineOptions::Output::device;
  }
  // The device may run at another rate than asked for. With 44100 requested and 48000 opened, the
  // mixer, the decoders and the conversions between frames and seconds use 48000.
  sampleRate_ = device_ ? device_->sampleRate() : options.sampleRate;
  mixer_ = std::make_unique<Mixer>(sampleRate_, options.voiceSlots);
  mixer_->setWaitForStreams(options.output == EngineOptions::Output::offline);
  renderer_->mixer = mixer_.get();
  reader_ = std::make_unique<StreamReader>();
  voices_.assign(static_cast<size_t>(options.voiceSlots), VoiceRecord{});
  busFilters_ = std::make_unique<FilterSetup>();
  if (device_) {
    auto started = device_->start();
    if (!started) {  // a sound card that opens but will not run: go on silently
      fallbackReason = started.error();
      // Uses sampleRate_ rather than options.sampleRate because the mixer is already built for the
      // rate of the device being replaced.
      device_ = makeNullOutput(sampleRate_, options.blockFrames, *renderer_);
      device_->start();
      fellBack_ = true;
    }
  }
  initialised_ = true;
  std::string said =
      "audio output: " +
      (device_ ? device_->description() : "offline rendering, " + std::to_string(sampleRate_) + " Hz");
  if (!fallbackReason.empty()) said += " (" + fallbackReason + ")";
  log(LogLevel::info, said);
  return okStatus();
}

void AudioEngine::deinit() {
  std::lock_guard lock(mutex_);
  if (!initialised_) return;
  device_.reset();  // no more audio callbacks after this
  reader_.reset();
  voices_.clear();
  sources_.clear();
  // With the callbacks over, nothing applies commands any more, so the retired objects are
  // released regardless of their command numbers.
  retired_.clear();
  mixer_.reset();
  renderer_.reset();
  busFilters_.reset();
  sampleRate_ = 0;
  initialised_ = false;
  fellBack_ = false;
}

bool AudioEngine::isInitialised() const {
  std::lock_guard lock(mutex_);
  return initialised_;
}

int AudioEngine::sampleRate() const {
  std::lock_guard lock(mutex_);
  return sampleRate_;
}

bool AudioEngine::fellBackToNullDevice() const {
  std::lock_guard lock(mutex_);
  return initialised_ && fellBack_;
}

std::string AudioEngine::outputDescription() const {
  std::lock_guard lock(mutex_);
  if (!initialised_) return "";
  return device_ ? device_->description() : "offline rendering";
}

Status AudioEngine::requireInit() const {
  if (!initialised_) return Error{kNotInitialised};
  return okStatus();
}

// ---- Sources ----------------------------------------------------------------

Result<SourceId> AudioEngine::loadMemory(const std::string& name, std::span<const std::uint8_t> bytes) {
  int rate = 0;
  {
    std::lock_guard lock(mutex_);
    if (auto ready = requireInit(); !ready) return Error{ready.error()};
    rate = sampleRate_;
  }
  if (bytes.empty()) return Error{"cannot load " + name + ": no audio data"};
  auto decoded = decodeMemory(bytes, rate);  // outside the lock: this is the slow part
  if (!decoded) return Error{"cannot load " + name + ": " + decoded.error()};
  auto source = std::make_shared<Source>();
  source->name = name;
  source->channels = decoded->channels;
  source->lengthFrames = decoded->frames();
  source->samples = std::move(decoded->samples);
  std::lock_guard lock(mutex_);
  // deinit() may have run while the bytes were decoded, so the check is made again.
  if (auto ready = requireInit(); !ready) return Error{ready.error()};
  return addSource(std::move(source));
}

Result<SourceId> AudioEngine::loadFile(const std::string& path) {
  int rate = 0;
  {
    std::lock_guard lock(mutex_);
    if (auto ready = requireInit(); !ready) return Error{ready.error()};
    rate = sampleRate_;
  }
  // This decoder serves only to check the file and learn its length, and is dropped on return;
  // play() opens a new one per voice, so the file must stay readable at its path.
  auto decoder = StreamDecoder::open(path, rate);
  if (!decoder) return Error{decoder.error()};
  if (auto readable = (*decoder)->verifyReadable(); !readable) {
    return Error{"cannot read audio file " + path + ": " + readable.error()};
  }
  auto source = std::make_shared<Source>();
  source->name = path;
  source->streamed = true;
  source->path = path;
  source->lengthFrames = (*decoder)->lengthFrames();
  std::lock_guard lock(mutex_);
  if (auto ready = requireInit(); !ready) return Error{ready.error()};
  return addSource(std::move(source));
}

Result<SourceId> AudioEngine::addSource(std::shared_ptr<Source> source) {
  // Ids keep counting up across deinit() and init(), so an id from an earlier run does not name a
  // new source.
  source->id = SourceId{nextSourceId_++};
  const SourceId id = source->id;
  sources_[id] = std::move(source);
  collectRetired();
  return id;
}

Result<std::shared_ptr<Source>> AudioEngine::findSource(SourceId id) const {
  if (auto ready = requireInit(); !ready) return Error{ready.error()};
  auto it = sources_.find(id);
  if (it == sources_.end()) return Error{"no audio source " + std::to_string(id.value)};
  return it->second;
}

Status AudioEngine::freeSource(SourceId id) {
  std::lock_guard lock(mutex_);
  auto source = findSource(id);
  if (!source) return Error{source.error()};
  for (std::uint32_t slot = 0; slot < voices_.size(); ++slot) {
    if (voices_[slot].live && voices_[slot].source == *source) stopSlot(slot);
  }
  sources_.erase(id);
  retire(*source);
  collectRetired();
  return okStatus();
}

void AudioEngine::freeAllSources() {
  std::lock_guard lock(mutex_);
  if (!initialised_) return;
  for (std::uint32_t slot = 0; slot < voices_.size(); ++slot) {
    if (voices_[slot].live) stopSlot(slot);
  }
  for (auto& [id, source] : sources_) retire(source);
  sources_.clear();
  collectRetired();
}

Result<double> AudioEngine::sourceLength(SourceId id) const {
  std::lock_guard lock(mutex_);
  auto source = findSource(id);
  if (!source) return Error{source.error()};
  // lengthFrames counts frames at the engine's rate: 88200 frames at 44100 Hz give 2.0 seconds.
  return static_cast<double>((*source)->lengthFrames) / sampleRate_;
}

// ---- Commands and retirement ------------------------------------------------

void AudioEngine::send(const MixerCommand& command) {
  CommandQueue& queue = mixer_->commands();
  if (queue.push(command)) return;
  // Commands held back by a batch may be what fills the queue. Publishing them lets the audio
  // thread take them and make room, at the price that the batch may no longer arrive in a single
  // block.
  queue.publishHeld();
  if (!device_) {  // offline: this thread is the audio thread
    // Asking for zero frames applies the queued commands without producing audio, which makes room
    // for the second push.
    mixer_->render(nullptr, 0);
    queue.push(command);
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + kQueueWaitLimit;
  while (!queue.push(command)) {
    if (std::chrono::steady_clock::now() > deadline) {
      log(LogLevel::error, "the audio thread does not answer; a change was dropped");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Takes the count at this moment, so call it after sending the command that makes the audio thread
// let go. If the stop was command 41, the object waits until appliedCount() reaches 41.
void AudioEngine::retire(std::shared_ptr<void> object) {
  retired_.push_back({std::move(object), mixer_->commands().pushedCount()});
}

// Frees what the audio thread has let go of, and the records of voices that
// ended by themselves.
void AudioEngine::collectRetired() {
  const std::uint64_t applied = mixer_->commands().appliedCount();
  // Dropping the reference destroys the object only if nobody else shares it; a source still in
  // sources_ survives the retiring of one of its voices.
  std::erase_if(retired_, [applied](const Retired& r) { return r.afterCommand <= applied; });
  for (std::uint32_t slot = 0; slot < voices_.size(); ++slot) {
    VoiceRecord& record = voices_[slot];
    // Finds records whose voice the mixer reported as ended. It has finished with that generation,
    // so the references are dropped directly instead of through retire().
    if (record.live && !slotIsLive(slot)) {
      if (record.cursor) reader_->remove(record.cursor.get());
      record.live = false;
      record.source.reset();
      record.cursor.reset();
    }
  }
}

// Sends the stop before retiring, so that the command number recorded for the cursor and the
// source covers it. The generation stays in the record: play() counts on from it.
void AudioEngine::stopSlot(std::uint32_t slot) {
  VoiceRecord& record = voices_[slot];
  MixerCommand command;
  command.type = MixerCommand::Type::stopVoice;
  command.slot = slot;
  command.generation = record.generation;
  send(command);
  if (record.cursor) {
    reader_->remove(record.cursor.get());
    retire(record.cursor);
  }
  retire(record.source);
  record.live = false;
  record.source.reset();
  record.cursor.reset();
}

AudioEngine::CommandBatch::CommandBatch(AudioEngine& engine) : engine_(engine) {
  // The lock covers only this call, not the life of the batch. Engine calls made inside the batch
  // lock mutex_ themselves and would otherwise deadlock.
  std::lock_guard lock(engine_.mutex_);
  if (engine_.mixer_) engine_.mixer_->commands().holdBack();
}

AudioEngine::CommandBatch::~CommandBatch() {
  std::lock_guard lock(engine_.mutex_);
  if (engine_.mixer_) engine_.mixer_->commands().release();
}

// ---- Voices -----------------------------------------------------------------

bool AudioEngine::slotIsLive(std::uint32_t slot) const {
  // Combines both sides: not stopped from here, and the mixer has not reported the end of this
  // generation. With record generation 3, an ended generation of 2 belongs to the slot's previous
  // voice and leaves this one live.
  const VoiceRecord& record = voices_[slot];
  return record.live &&
         mixer_->status(slot).endedGeneration.load(std::memory_order_acquire) != record.generation;
}

Result<std::uint32_t> AudioEngine::liveSlot(VoiceHandle voice) const {
  if (auto ready = requireInit(); !ready) return Error{ready.error()};
  // The range check must come first, as the slot number comes out of a caller's handle. The
  // generation then rejects handles of earlier voices: after the slot moved on to generation 3, a
  // handle made with 2 is refused.
  const std::uint32_t slot = voiceSlot(voice);
  if (slot >= voices_.size() || voices_[slot].generation != voiceGeneration(voice) || !slotIsLive(slot)) {
    return Error{"voice " + std::to_string(voice) + " is no longer playing"};
  }
  return slot;
}

Result<std::uint32_t> AudioEngine::freeSlot() const {
  for (std::uint32_t slot = 0; slot < voices_.size(); ++slot) {
    if (!slotIsLive(slot)) return slot;
  }
  return Error{"all " + std::to_string(voices_.size()) + " voices are in use"};
}

// Nothing in the chosen slot is changed until the checks and the opening of the decoder have
// succeeded, so a failed call leaves no half-started voice.
Result<VoiceHandle> AudioEngine::play(SourceId id, bool paused, float volume, float pan) {
  std::lock_guard lock(mutex_);
  auto source = findSource(id);
  if (!source) return Error{source.error()};
  if (auto ok = finite(volume, "volume"); !ok) return Error{ok.error()};
  if (auto ok = finite(pan, "pan"); !ok) return Error{ok.error()};
  // Clears the records of ended voices and takes their cursors off the reader before a slot is
  // chosen for reuse.
  collectRetired();
  auto slot = freeSlot();
  if (!slot) return Error{slot.error()};
  std::shared_ptr<StreamCursor> cursor;
  if ((*source)->streamed) {
    // Each voice gets its own decoder and cursor, so voices of one streamed source keep separate
    // positions.
    auto decoder = StreamDecoder::open((*source)->path, sampleRate_);
    if (!decoder) return Error{decoder.error()};
    cursor = std::make_shared<StreamCursor>(std::move(*decoder));
    reader_->add(cursor);
  }
  VoiceRecord& record = voices_[*slot];
  // Skips 0 when the 32-bit counter wraps: 4294967295 is followed by 1. Zero is what an unused
  // record holds, so no started voice has it.
  record.generation = record.generation + 1 == 0 ? 1 : record.generation + 1;
  record.live = true;
  record.source = *source;
  record.cursor = cursor;
  // Goes on counting instead of restarting at 0, so a sequence number left by the slot's previous
  // voice is not mistaken for this start.
  record.seekSequence++;
  record.pendingPosition = 0.0;
  record.paused = paused;

  MixerCommand command;
  command.type = MixerCommand::Type::startVoice;
  command.slot = *slot;
  command.generation = record.generation;
  command.seekSequence = record.seekSequence;
  command.source = source->get();
  command.cursor = cursor.get();
  command.flag = paused;
  command.value = volume;
  command.value2 = pan;
  send(command);
  return makeVoiceHandle(*slot, record.generation);
}

Status AudioEngine::setPause(VoiceHandle voice, bool paused) {
  std::lock_guard lock(mutex_);
  auto slot = liveSlot(voice);
  if (!slot) return Error{slot.error()};
  voices_[*slot].paused = paused;
  MixerCommand command;
  command.type = MixerCommand::Type::setPaused;
  command.slot = *slot;
  command.generation = voiceGeneration(voice);
  command.flag = paused;
  send(command);
  return okStatus();
}

Result<bool> AudioEngine::isPaused(VoiceHandle voice) const {
  std::lock_guard lock(mutex_);
  auto slot = liveSlot(voice);
  if (!slot) return Error{slot.error()};
  return voices_[*slot].paused;
}

Status AudioEngine::seek(VoiceHandle voice, double seconds) {
  std::lock_guard lock(mutex_);
  auto slot = liveSlot(voice);
  if (!slot) return Error{slot.error()};
  if (!std::isfinite(seconds)) return Error{"seek position must be a finite number"};
  VoiceRecord& record = voices_[*slot];
  // Negative times become 0 and times past the end become the length. At 44100 Hz with 441000
  // frames, 12.5 s gives frame 551250, clamped to 441000, and a pending position of 10.0.
  const std::int64_t frame = std::clamp<std::int64_t>(std::llround(std::max(0.0, seconds) * sampleRate_), 0,
                                                      record.source->lengthFrames);
  record.seekSequence++;
  record.pendingPosition = static_cast<double>(frame) / sampleRate_;
  MixerCommand command;
  command.type = MixerCommand::Type::seek;
  command.slot = *slot;
  command.generation = record.generation;
  command.seekSequence = record.seekSequence;
  command.frame = frame;
  send(command);
  reader_->wake();
  return okStatus();
}

Status AudioEngine::setVolume(VoiceHandle voice, float volume) {
  std::lock_guard lock(mutex_);
  auto slot = liveSlot(voice);
  if (!slot) return Error{slot.error()};
  if (auto ok = finite(volume, "volume"); !ok) return ok;
  MixerCommand command;
  command.type = MixerCommand::Type::setVolume;
  command.slot = *slot;
  command.generation = voiceGeneration(voice);
  command.value = volume;
  send(command);
  return okStatus();
}

Status AudioEngine::setPan(VoiceHandle voice, float pan) {
  std::lock_guard lock(mutex_);
  auto slot = liveSlot(voice);
  if (!slot) return Error{slot.error()};
  if (auto ok = finite(pan, "pan"); !ok) return ok;
  MixerCommand command;
  command.type = MixerCommand::Type::setPan;
  command.slot = *slot;
  command.generation = voiceGeneration(voice);
  // Out-of-range pans are limited rather than refused: 1.5 is sent as 1.0.
  command.value = std::clamp(pan, -1.f, 1.f);
  send(command);
  return okStatus();
}

Status AudioEngine::stop(VoiceHandle voice) {
  std::lock_guard lock(mutex_);
  auto slot = liveSlot(voice);
  if (!slot) return Error{slot.error()};
  stopSlot(*slot);
  collectRetired();
  return okStatus();
}

Result<double> AudioEngine::getPosition(VoiceHandle voice) const {
  std::lock_guard lock(mutex_);
  auto slot = liveSlot(voice);
  if (!slot) return Error{slot.error()};
  const VoiceRecord& record = voices_[*slot];
  const VoiceStatus& status = mixer_->status(*slot);
  // Until the mixer reports the sequence number of the last start or seek, its position dates from
  // before it, so the target is returned instead. With 5 sent and 4 reported, a seek to 10 s
  // already reads as 10.0.
  if (status.seekSequence.load(std::memory_order_acquire) != record.seekSequence)
    return record.pendingPosition;
  const std::uint64_t packed = status.positionAndGeneration.load(std::memory_order_acquire);
  // Position and generation share one atomic word, so they are read as a pair; a word written for
  // an earlier voice of this slot is not used.
  if (!VoiceStatus::belongsTo(packed, record.generation)) return record.pendingPosition;
  return static_cast<double>(VoiceStatus::positionOf(packed)) / sampleRate_;
}

bool AudioEngine::isValidVoiceHandle(VoiceHandle voice) const {
  std::lock_guard lock(mutex_);
  return liveSlot(voice).ok();
}

Status AudioEngine::setGlobalVolume(float volume) {
  std::lock_guard lock(mutex_);
  if (auto ready = requireInit(); !ready) return ready;
  if (auto ok = finite(volume, "volume"); !ok) return ok;
  MixerCommand command;
  command.type = MixerCommand::Type::setGlobalVolume;
  command.value = volume;
  send(command);
  return okStatus();
}

// ---- Filters ----------------------------------------------------------------

Result<bool> AudioEngine::checkParameter(FilterKind kind, int parameter, float value,
                                         const std::string& where) const {
  // Three outcomes: an Error for a parameter the filter does not have, false with a warning for a
  // value out of range, true when the value may be applied. Callers return the first two
  // unchanged.
  const FilterParamRange* param = findFilterParam(kind, parameter);
  if (!param)
    return Error{std::string("the ") + filterName(kind) + " filter has no parameter " +
                 std::to_string(parameter)};
  // Written as a negated in-range test so that NaN, for which both comparisons are false, is
  // rejected too.
  if (!(value >= param->min && value <= param->max)) {
    std::ostringstream text;
    text << filterName(kind) << " " << param->name << " (parameter " << parameter << ") of " << where << ": "
         << value << " is outside " << param->min << ".." << param->max << "; the previous value stays";
    log(LogLevel::warning, text.str());
    return false;
  }
  return true;
}

// Filter calls on a source change controlFilters first and then tell the mixer. The getters read
// that copy under mutex_, so they show the change before the audio thread applies it.
Status AudioEngine::activateSourceFilter(SourceId id, FilterKind kind) {
  std::lock_guard lock(mutex_);
  auto source = findSource(id);
  if (!source) return Error{source.error()};
  (*source)->controlFilters.activate(kind);
  MixerCommand command;
  command.type = MixerCommand::Type::activateSourceFilter;
  command.source = source->get();
  command.filter = kind;
  send(command);
  return okStatus();
}

Status AudioEngine::deactivateSourceFilter(SourceId id, FilterKind kind) {
  std::lock_guard lock(mutex_);
  auto source = findSource(id);
  if (!source) return Error{source.error()};
  (*source)->controlFilters.deactivate(kind);
  MixerCommand command;
  command.type = MixerCommand::Type::deactivateSourceFilter;
  command.source = source->get();
  command.filter = kind;
  send(command);
  return okStatus();
}

Result<bool> AudioEngine::isSourceFilterActive(SourceId id, FilterKind kind) const {
  std::lock_guard lock(mutex_);
  auto source = findSource(id);
  if (!source) return Error{source.error()};
  return (*source)->controlFilters.isActive(kind);
}

Result<bool> AudioEngine::setSourceFilterParameter(SourceId id, FilterKind kind, int parameter, float value) {
  std::lock_guard lock(mutex_);
  auto source = findSource(id);
  if (!source) return Error{source.error()};
  auto accepted = checkParameter(kind, parameter, value, "source " + (*source)->name);
  // A refused value returns before the copy is written and before a command is sent, so the
  // previous one stays on both sides.
  if (!accepted || !*accepted) return accepted;
  (*source)->controlFilters.paramsOf(kind)[static_cast<size_t>(parameter)] = value;
  MixerCommand command;
  command.type = MixerCommand::Type::setSourceFilterParameter;
  command.source = source->get();
  command.filter = kind;
  command.parameter = parameter;
  command.value = value;
  send(command);
  return true;
}

Result<float> AudioEngine::sourceFilterParameter(SourceId id, FilterKind kind, int parameter) const {
  std::lock_guard lock(mutex_);
  auto source = findSource(id);
  if (!source) return Error{source.error()};
  // Checks the number before it is used as an index into the parameters.
  if (!findFilterParam(kind, parameter))
    return Error{std::string("no such parameter of the ") + filterName(kind)};
  return (*source)->controlFilters.paramsOf(kind)[static_cast<size_t>(parameter)];
}

Result<bool> AudioEngine::setVoiceFilterParameter(VoiceHandle voice, FilterKind kind, int parameter,
                                                  float value) {
  std::lock_guard lock(mutex_);
  auto slot = liveSlot(voice);
  if (!slot) return Error{slot.error()};
  // Voice parameters have no copy on this side, so there is nothing here to read them back from.
  auto accepted = checkParameter(kind, parameter, value, "voice " + std::to_string(voice));
  if (!accepted || !*accepted) return accepted;
  MixerCommand command;
  command.type = MixerCommand::Type::setVoiceFilterParameter;
  command.slot = *slot;
  command.generation = voiceGeneration(voice);
  command.filter = kind;
  command.parameter = parameter;
  command.value = value;
  send(command);
  return true;
}

Status AudioEngine::activateGlobalFilter(FilterKind kind) {
  std::lock_guard lock(mutex_);
  if (auto ready = requireInit(); !ready) return ready;
  // busFilters_ plays the part for the output bus that controlFilters plays for a source.
  busFilters_->activate(kind);
  MixerCommand command;
  command.type = MixerCommand::Type::activateBusFilter;
  command.filter = kind;
  send(command);
  return okStatus();
}

Status AudioEngine::deactivateGlobalFilter(FilterKind kind) {
  std::lock_guard lock(mutex_);
  if (auto ready = requireInit(); !ready) return ready;
  busFilters_->deactivate(kind);
  MixerCommand command;
  command.type = MixerCommand::Type::deactivateBusFilter;
  command.filter = kind;
  send(command);
  return okStatus();
}

Result<bool> AudioEngine::isGlobalFilterActive(FilterKind kind) const {
  std::lock_guard lock(mutex_);
  if (auto ready = requireInit(); !ready) return Error{ready.error()};
  return busFilters_->isActive(kind);
}

Result<bool> AudioEngine::setGlobalFilterParameter(FilterKind kind, int parameter, float value) {
  std::lock_guard lock(mutex_);
  if (auto ready = requireInit(); !ready) return Error{ready.error()};
  auto accepted = checkParameter(kind, parameter, value, "the output bus");
  if (!accepted || !*accepted) return accepted;
  busFilters_->paramsOf(kind)[static_cast<size_t>(parameter)] = value;
  MixerCommand command;
  command.type = MixerCommand::Type::setBusFilterParameter;
  command.filter = kind;
  command.parameter = parameter;
  command.value = value;
  send(command);
  return true;
}

Result<float> AudioEngine::globalFilterParameter(FilterKind kind, int parameter) const {
  std::lock_guard lock(mutex_);
  if (auto ready = requireInit(); !ready) return Error{ready.error()};
  if (!findFilterParam(kind, parameter))
    return Error{std::string("no such parameter of the ") + filterName(kind)};
  return busFilters_->paramsOf(kind)[static_cast<size_t>(parameter)];
}

// ---- Offline ----------------------------------------------------------------

Result<std::vector<float>> AudioEngine::render(int frames) {
  std::lock_guard lock(mutex_);
  if (auto ready = requireInit(); !ready) return Error{ready.error()};
  // With a device the mixer already runs on the device's callbacks, and a second caller would mix
  // at the same time.
  if (device_) return Error{"render() needs an engine started for offline output"};
  if (frames < 0) return Error{"cannot render a negative number of frames"};
  std::vector<float> out(static_cast<size_t>(frames) * 2);
  mixer_->render(out.data(), frames);
  // Mixing applied the queued commands, so objects retired for them can be released now.
  collectRetired();
  return out;
}

}  // namespace tessaly::audio
