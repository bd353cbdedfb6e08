#pragma once
// The audio engine: one per process (AudioEngine::shared()), or one per test.
//
// Sources are loaded from encoded bytes (decoded into memory) or from a file
// (streamed: a reader thread decodes each voice ahead of its position). A
// voice plays a source; it can be paused, sought, given a volume and a pan,
// and stopped. Filters (Freeverb, biquad resonant, wave shaper, compressor)
// sit on a source, where they process every voice of it, or on the output
// bus. Everything is mixed in 32-bit float at the engine's rate into a stereo
// output: the sound card, the null device when there is none, or offline
// rendering through render().
//
// Units: times in seconds, volumes as linear gain (0 is silent, 1 unchanged),
// pan from −1 (left) to 1 (right), clamped; filter parameters by the numbers
// and ranges of filters/FilterParams.h.
//
// Threads: every member may be called from any thread except the audio
// thread; calls are serialised by a mutex that the audio thread never takes
// (in practice the UI thread drives it, and workers may load sources). The
// audio thread only mixes; it learns of changes through a lock-free command
// queue, so a change takes effect at the start of the next audio block.
//
// Errors are values: a call before init(), an unknown source, a damaged or
// unsupported file all come back as an Error with its text. A handle whose
// voice was stopped or ended is refused by every per-voice call (check
// isValidVoiceHandle first when that is expected).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "audio/engine/EngineTypes.h"

namespace tessaly::audio {

class Mixer;
class OutputDevice;
class StreamReader;
class StreamCursor;
struct Source;
struct FilterSetup;
struct MixerCommand;
class EngineRenderer;

struct EngineOptions {
  enum class Output {
    device,      // the default sound output; the null device when there is none
    nullDevice,  // the null device: real-time pace, nothing heard
    offline,     // nothing runs by itself: render() mixes on the caller's thread
  };
  Output output = Output::device;
  int sampleRate = 44100;  // asked of the device; the device may choose another
  int blockFrames = 512;   // frames per device callback
  int voiceSlots = 64;     // voices that may exist at once
};

class AudioEngine {
 public:
  AudioEngine();
  ~AudioEngine();  // deinit()
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  // The process-wide engine of the application.
  static AudioEngine& shared();

  // Where log lines go (default: stderr). The sink is called on the thread of
  // the call that logs, never on the audio thread.
  void setLogSink(LogSink sink);

  // Starts the output and says once, at info level, which device it uses.
  // With Output::device and no usable sound card it falls back to the null
  // device. Initialising twice is an error.
  Status init(const EngineOptions& options = {});
  // Stops the output and frees every source and voice. Harmless when not
  // initialised.
  void deinit();
  bool isInitialised() const;
  int sampleRate() const;  // Hz; 0 before init
  std::string outputDescription() const;
  // True when a sound card was asked for but none could play, so the engine
  // runs on the null device: playback goes on, nothing is heard.
  bool fellBackToNullDevice() const;

  // ---- Sources -------------------------------------------------------------
  // Decodes `bytes` (WAV, FLAC, OGG Vorbis, Opus, MP3 and what else libsndfile
  // reads) into memory at the engine's rate. `name` is for messages only:
  // every call makes a new source holding exactly these bytes' audio, even
  // when the name was used before. Decoding runs on the caller's thread
  // without holding the engine's lock.
  Result<SourceId> loadMemory(const std::string& name, std::span<const std::uint8_t> bytes);
  // Opens `path` for streaming; each voice decodes it ahead on the reader
  // thread. The file is checked now (it must open and decode).
  Result<SourceId> loadFile(const std::string& path);
  // Stops the source's voices and frees it.
  Status freeSource(SourceId source);
  void freeAllSources();
  Result<double> sourceLength(SourceId source) const;  // seconds

  // ---- Voices --------------------------------------------------------------
  Result<VoiceHandle> play(SourceId source, bool paused = false, float volume = 1.f, float pan = 0.f);
  Status setPause(VoiceHandle voice, bool paused);
  Result<bool> isPaused(VoiceHandle voice) const;
  // Clamped to the source's length; seeking to the end ends a playing voice.
  Status seek(VoiceHandle voice, double seconds);
  Status setVolume(VoiceHandle voice, float volume);
  Status setPan(VoiceHandle voice, float pan);
  Status stop(VoiceHandle voice);
  // Seconds into the source. Right after seek() it reads the new position,
  // even before the audio thread got there.
  Result<double> getPosition(VoiceHandle voice) const;
  // False once the voice was stopped, reached its end or lost its source.
  bool isValidVoiceHandle(VoiceHandle voice) const;
  // Output bus gain.
  Status setGlobalVolume(float volume);

  // Changes made while a CommandBatch lives reach the audio thread together,
  // in one block: voices started, paused or sought together stay in step.
  class CommandBatch {
   public:
    explicit CommandBatch(AudioEngine& engine);
    ~CommandBatch();
    CommandBatch(const CommandBatch&) = delete;
    CommandBatch& operator=(const CommandBatch&) = delete;

   private:
    AudioEngine& engine_;
  };

  // ---- Filters -------------------------------------------------------------
  // On a source: processes every voice of it, in the order switched on.
  // Parameters set on the source apply to all its voices (playing and
  // future); set on a voice they apply to that voice alone. Values may be set
  // while a filter is off; they apply once it is on. setFilterParameter
  // answers true when applied, false when the value was out of range (it is
  // then logged as a warning and the previous value stays).
  Status activateSourceFilter(SourceId source, FilterKind kind);
  Status deactivateSourceFilter(SourceId source, FilterKind kind);
  Result<bool> isSourceFilterActive(SourceId source, FilterKind kind) const;
  Result<bool> setSourceFilterParameter(SourceId source, FilterKind kind, int parameter, float value);
  Result<float> sourceFilterParameter(SourceId source, FilterKind kind, int parameter) const;
  Result<bool> setVoiceFilterParameter(VoiceHandle voice, FilterKind kind, int parameter, float value);
  // On the output bus.
  Status activateGlobalFilter(FilterKind kind);
  Status deactivateGlobalFilter(FilterKind kind);
  Result<bool> isGlobalFilterActive(FilterKind kind) const;
  Result<bool> setGlobalFilterParameter(FilterKind kind, int parameter, float value);
  Result<float> globalFilterParameter(FilterKind kind, int parameter) const;

  // ---- Offline -------------------------------------------------------------
  // Mixes `frames` frames on the caller's thread and returns them interleaved
  // stereo. Only with Output::offline; streamed voices are waited for.
  Result<std::vector<float>> render(int frames);

 private:
  struct VoiceRecord;
  struct Retired;

  Status requireInit() const;
  Result<std::shared_ptr<Source>> findSource(SourceId id) const;
  Result<std::uint32_t> liveSlot(VoiceHandle voice) const;
  bool slotIsLive(std::uint32_t slot) const;
  Result<std::uint32_t> freeSlot() const;
  Result<SourceId> addSource(std::shared_ptr<Source> source);
  void send(const MixerCommand& command);
  void stopSlot(std::uint32_t slot);
  void retire(std::shared_ptr<void> object);
  void collectRetired();
  Result<bool> checkParameter(FilterKind kind, int parameter, float value, const std::string& where) const;
  void log(LogLevel level, const std::string& text) const;

  mutable std::mutex mutex_;
  EngineOptions options_;
  bool initialised_ = false;
  bool fellBack_ = false;
  int sampleRate_ = 0;
  std::unique_ptr<Mixer> mixer_;
  std::unique_ptr<EngineRenderer> renderer_;
  std::unique_ptr<OutputDevice> device_;
  std::unique_ptr<StreamReader> reader_;
  std::map<SourceId, std::shared_ptr<Source>> sources_;
  std::uint32_t nextSourceId_ = 1;
  std::vector<VoiceRecord> voices_;
  std::vector<Retired> retired_;
  std::unique_ptr<FilterSetup> busFilters_;  // the control side's copy of the bus filters
  LogSink logSink_;
};

}  // namespace tessaly::audio
