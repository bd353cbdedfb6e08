/*
 * Passes the stream role to PulseAudio through this process's environment.
 */
#include "app/shell/AudioSession.h"

#include <QByteArray>

namespace tessaly {

void configureAudioSession() {
  qputenv("PULSE_PROP_media.role", QByteArray("music"));
}

}  // namespace tessaly
