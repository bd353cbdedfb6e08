#pragma once
// Where the mixed sound goes: the sound card through PortAudio, or the null
// device when there is none. Both call the renderer from their own thread,
// block after block, in real time.

#include <memory>
#include <string>

#include "core/util/Result.h"

namespace tessaly::audio {

// Implemented by the engine; called on the device's thread only.
class AudioRenderer {
 public:
  virtual ~AudioRenderer() = default;
  virtual void renderAudio(float* stereo, int frames) = 0;
};

class OutputDevice {
 public:
  virtual ~OutputDevice() = default;  // stops the device first
  virtual std::string description() const = 0;
  virtual int sampleRate() const = 0;
  // Begins calling the renderer. The renderer must be ready before.
  virtual Result<std::monostate> start() = 0;
  // Number of blocks rendered so far (any thread).
  virtual long long blocksRendered() const = 0;
};

// The default output of PortAudio's default host, stereo float, at
// `preferredRate` when the device takes it and else at the device's own rate.
// Fails when there is no output device or it cannot be opened. PortAudio's
// and ALSA's probing is kept off the console.
Result<std::unique_ptr<OutputDevice>> openPortAudioOutput(int preferredRate, int blockFrames,
                                                          AudioRenderer& renderer);

// A thread that pulls the renderer once per block period, so that voices
// advance in real time with nothing to hear them.
std::unique_ptr<OutputDevice> makeNullOutput(int sampleRate, int blockFrames, AudioRenderer& renderer);

}  // namespace tessaly::audio
