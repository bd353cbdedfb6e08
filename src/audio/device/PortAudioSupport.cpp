/*
 * Replaces the message handlers of ALSA and, where its library can be loaded, JACK with empty
 * ones, and turns PortAudio codes into Error values.
 */
#include "audio/device/PortAudioSupport.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <mutex>

namespace tessaly::audio {

namespace {
void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}
void ignoreJackMessage(const char*) {}
}  // namespace

void silenceAudioLibraries() {
  // call_once makes concurrent first callers wait until the handlers are in place.
  static std::once_flag once;
  std::call_once(once, [] {
    snd_lib_error_set_handler(ignoreAlsaMessage);
    // Kept loaded on purpose: ALSA's plugin uses this same library later.
    if (void* jack = dlopen("libjack.so.0", RTLD_LAZY | RTLD_LOCAL)) {
      using SetHandler = void (*)(void (*)(const char*));
      // dlsym answers null for a missing symbol, which skips that handler only.
      if (auto setError = reinterpret_cast<SetHandler>(dlsym(jack, "jack_set_error_function"))) {
        setError(ignoreJackMessage);
      }
      if (auto setInfo = reinterpret_cast<SetHandler>(dlsym(jack, "jack_set_info_function"))) {
        setInfo(ignoreJackMessage);
      }
    }
  });
}

Error paError(const std::string& what, PaError error) {
  return Error{what + ": " + Pa_GetErrorText(error)};
}

}  // namespace tessaly::audio
