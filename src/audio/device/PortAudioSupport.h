#pragma once
// What every PortAudio stream here (output and capture) needs before it
// opens: quiet audio libraries and readable errors.

#include <portaudio.h>

#include <string>

#include "core/util/Result.h"

namespace tessaly::audio {

// PortAudio opens every ALSA device it can name while it starts. On a machine
// without a sound card each attempt prints to stderr, from ALSA itself and
// from JACK's client library (loaded by ALSA's jack plugin). Both libraries
// take a message handler; silent ones are installed once per process.
void silenceAudioLibraries();

// `what` followed by PortAudio's text for `error`.
Error paError(const std::string& what, PaError error);

}  // namespace tessaly::audio
