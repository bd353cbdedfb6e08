/*
 * Plays the renderer's output on the default stereo device through PortAudio. openPortAudioOutput
 * initialises the library, picks the device and a rate, and opens the stream; sound begins only
 * with start, after which PortAudio's thread calls the renderer through the callback. Callers
 * should ask the returned device for its rate, which may differ from the preferred one. The
 * renderer is held by reference and must outlive the device.
 */
#include <portaudio.h>

#include <atomic>
#include <cmath>

#include "audio/device/OutputDevice.h"
#include "audio/device/PortAudioSupport.h"

namespace tessaly::audio {

namespace {

class PortAudioOutput final : public OutputDevice {
 public:
  explicit PortAudioOutput(AudioRenderer& renderer) : renderer_(renderer) {}

  ~PortAudioOutput() override {
    // Stopping comes first because the callback uses the renderer and the block counter through
    // this object.
    if (started_) Pa_StopStream(stream_);
    if (stream_) Pa_CloseStream(stream_);
    Pa_Terminate();  // balances the Pa_Initialize of openPortAudioOutput
  }

  Result<std::monostate> open(const PaStreamParameters& parameters, double rate, int blockFrames) {
    const PaError error =
        Pa_OpenStream(&stream_, nullptr, &parameters, rate, static_cast<unsigned long>(blockFrames), paNoFlag,
                      &PortAudioOutput::callback, this);
    if (error != paNoError) {
      // With a null stream the destructor skips the close and only terminates PortAudio.
      stream_ = nullptr;
      return paError("cannot open the audio output", error);
    }
    const PaStreamInfo* info = Pa_GetStreamInfo(stream_);
    // PortAudio reports the rate the stream really runs at, which can differ slightly from the
    // request; it is rounded to whole Hz.
    sampleRate_ = static_cast<int>(std::lround(info ? info->sampleRate : rate));
    const PaDeviceInfo* device = Pa_GetDeviceInfo(parameters.device);
    const PaHostApiInfo* host = device ? Pa_GetHostApiInfo(device->hostApi) : nullptr;
    description_ = std::string(host ? host->name : "audio") + " device \"" + (device ? device->name : "?") +
                   "\", " + std::to_string(sampleRate_) + " Hz";
    return std::monostate{};
  }

  std::string description() const override { return description_; }
  int sampleRate() const override { return sampleRate_; }
  long long blocksRendered() const override { return blocks_.load(std::memory_order_relaxed); }

  Result<std::monostate> start() override {
    const PaError error = Pa_StartStream(stream_);
    // After a failure the stream remains open but not started; the destructor closes it.
    if (error != paNoError) return paError("cannot start the audio output", error);
    started_ = true;
    return std::monostate{};
  }

 private:
  // Runs on PortAudio's real-time thread, so renderAudio should not block for long. The renderer
  // writes straight into the device's interleaved buffer.
  static int callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<PortAudioOutput*>(user);
    self->renderer_.renderAudio(static_cast<float*>(output), static_cast<int>(frames));
    self->blocks_.fetch_add(1, std::memory_order_relaxed);
    return paContinue;
  }

  AudioRenderer& renderer_;
  PaStream* stream_ = nullptr;
  int sampleRate_ = 0;
  std::string description_;
  bool started_ = false;
  std::atomic<long long> blocks_{0};
};

// Needs an initialised PortAudio. Mono outputs are refused, as the renderer always writes two
// channels.
Result<PaStreamParameters> defaultOutputParameters() {
  const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
  if (device == paNoDevice) return Error{"no audio output device"};
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
  if (!info || info->maxOutputChannels < 2) return Error{"the default audio output has no stereo channels"};
  PaStreamParameters parameters{};
  parameters.device = device;
  parameters.channelCount = 2;
  parameters.sampleFormat = paFloat32;
  parameters.suggestedLatency = info->defaultLowOutputLatency;
  return parameters;
}

}  // namespace

Result<std::unique_ptr<OutputDevice>> openPortAudioOutput(int preferredRate, int blockFrames,
                                                          AudioRenderer& renderer) {
  // Comes before Pa_Initialize because that call already probes the devices.
  silenceAudioLibraries();
  const PaError error = Pa_Initialize();
  if (error != paNoError) return paError("cannot start PortAudio", error);
  auto device = std::make_unique<PortAudioOutput>(renderer);  // terminates PortAudio when dropped
  auto parameters = defaultOutputParameters();
  if (!parameters) return Error{parameters.error()};
  double rate = preferredRate;
  // Falls back to the device's own rate: a card that refuses 44100 Hz and defaults to 48000 Hz is
  // opened at 48000.
  if (Pa_IsFormatSupported(nullptr, &*parameters, rate) != paFormatIsSupported) {
    // The device info was checked for null in defaultOutputParameters.
    rate = Pa_GetDeviceInfo(parameters->device)->defaultSampleRate;
  }
  auto opened = device->open(*parameters, rate, blockFrames);
  if (!opened) return Error{opened.error()};
  return std::unique_ptr<OutputDevice>(std::move(device));
}

}  // namespace tessaly::audio
