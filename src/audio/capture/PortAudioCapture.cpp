/*
 * Records the default input through PortAudio and hands the samples on as little-endian bytes.
 * PortAudio's thread runs the callback, which converts each block and writes it into the ring; the
 * consumer drains the ring through takeCaptured. The ring is all that the two threads share while
 * the stream runs. PortAudio must be initialised before the object is made, since its destructor
 * terminates the library even when open failed.
 */
#include <portaudio.h>

#include <algorithm>
#include <array>
#include <span>

#include "audio/capture/CaptureSource.h"
#include "audio/capture/PcmRing.h"
#include "audio/device/PortAudioSupport.h"

namespace tessaly::audio {

namespace {

constexpr unsigned long kBlockFrames = 512;                                    // 11.6 ms at 44.1 kHz
// 4 * 44100 * 2 = 352800 bytes; the ring rounds this up to 524288, about 5.9 s.
constexpr std::size_t kRingBytes = 4 * kCaptureRate * kCaptureBytesPerSample;  // 4 s of slack

class PortAudioCapture final : public CaptureSource {
 public:
  PortAudioCapture() : ring_(kRingBytes) {}

  ~PortAudioCapture() override {
    // The stream stops before any member goes, because the callback writes into ring_ through the
    // raw `this` pointer.
    if (started_) Pa_StopStream(stream_);
    if (stream_) Pa_CloseStream(stream_);
    Pa_Terminate();  // balances the Pa_Initialize of openPortAudioCapture
  }

  Status open() {
    const PaDeviceIndex device = Pa_GetDefaultInputDevice();
    if (device == paNoDevice) return Error{"no audio input device"};
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (!info || info->maxInputChannels < 1) return Error{"the default audio input has no channels"};
    PaStreamParameters parameters{};
    parameters.device = device;
    parameters.channelCount = 1;
    parameters.sampleFormat = paInt16;
    parameters.suggestedLatency = info->defaultLowInputLatency;
    if (Pa_IsFormatSupported(&parameters, nullptr, kCaptureRate) != paFormatIsSupported)
      return Error{std::string("the audio input \"") + info->name +
                   "\" does not record 16-bit mono at 44100 Hz"};
    const PaError error = Pa_OpenStream(&stream_, &parameters, nullptr, kCaptureRate, kBlockFrames, paNoFlag,
                                        &PortAudioCapture::callback, this);
    if (error != paNoError) {
      // Keeps the destructor from closing a stream that never opened.
      stream_ = nullptr;
      return paError("cannot open the audio input", error);
    }
    const PaHostApiInfo* host = Pa_GetHostApiInfo(info->hostApi);
    description_ = std::string(host ? host->name : "audio") + " input \"" + info->name + "\", 44100 Hz";
    const PaError startError = Pa_StartStream(stream_);
    // The stream stays open here with started_ false, so the destructor closes it without stopping
    // it.
    if (startError != paNoError) return paError("cannot start the audio input", startError);
    started_ = true;
    return okStatus();
  }

  std::string description() const override { return description_; }
  std::size_t takeCaptured(std::vector<std::uint8_t>& out) override { return ring_.readAll(out); }
  std::uint64_t droppedBytes() const override { return ring_.droppedBytes(); }

 private:
  // The device thread: little-endian bytes into the ring, block by block.
  static int callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<PortAudioCapture*>(user);
    if (!input) return paContinue;
    const auto* samples = static_cast<const std::int16_t*>(input);
    std::array<std::uint8_t, 2 * kBlockFrames> bytes;
    // Blocks larger than the stack array are split: 1200 frames go out as 512, 512 and 176.
    for (unsigned long done = 0; done < frames;) {
      const unsigned long n = std::min<unsigned long>(frames - done, kBlockFrames);
      for (unsigned long i = 0; i < n; ++i) {
        // The unsigned copy makes the shift well defined for negative samples: -2 is 0xFFFE and is
        // stored as FE, FF.
        const auto v = static_cast<std::uint16_t>(samples[done + i]);
        bytes[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
      }
      self->ring_.write(std::span<const std::uint8_t>(bytes.data(), 2 * n));
      done += n;
    }
    return paContinue;
  }

  PcmRing ring_;
  PaStream* stream_ = nullptr;
  bool started_ = false;
  std::string description_;
};

}  // namespace

Result<std::unique_ptr<CaptureSource>> openPortAudioCapture() {
  silenceAudioLibraries();
  const PaError error = Pa_Initialize();
  // A failed Pa_Initialize must not be balanced by Pa_Terminate, so the owning object is created
  // only after this check.
  if (error != paNoError) return paError("cannot start PortAudio", error);
  auto capture = std::make_unique<PortAudioCapture>();  // terminates PortAudio when dropped
  if (const Status opened = capture->open(); !opened) return Error{opened.error()};
  return std::unique_ptr<CaptureSource>(std::move(capture));
}

}  // namespace tessaly::audio
