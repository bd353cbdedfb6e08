#pragma once
// Microphone PCM for the live trainer: 16-bit signed little-endian samples,
// one channel, 44100 Hz, as the device gives them (no automatic gain, echo
// cancellation or noise suppression of ours).
//
// A source fills itself from its own thread (the device's callback) and is
// drained by one consumer thread; destroying it stops the stream and
// releases the device.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/util/Result.h"

namespace tessaly::audio {

inline constexpr int kCaptureRate = 44100;  // Hz
inline constexpr int kCaptureBytesPerSample = 2;

class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // The device, for logs ("ALSA device \"default\", 44100 Hz").
  virtual std::string description() const = 0;
  // Appends the bytes captured since the last call to `out` and returns how
  // many (0 when nothing new). Consumer thread only.
  virtual std::size_t takeCaptured(std::vector<std::uint8_t>& out) = 0;
  // Bytes lost because the consumer fell more than the ring behind (any thread).
  virtual std::uint64_t droppedBytes() const = 0;
};

// The default input of PortAudio's default host (on Linux, ALSA's "default",
// which is the sound server's default source where one runs). Fails with a
// readable text when there is no input device or it refuses the format.
Result<std::unique_ptr<CaptureSource>> openPortAudioCapture();

}  // namespace tessaly::audio
