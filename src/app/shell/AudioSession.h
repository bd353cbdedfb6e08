#pragma once
// The operating system's audio session. On Linux there is none to configure
// beyond naming the role of our output stream (music) for the sound server.

namespace tessaly {

// Harmless to call again, e.g. when the window comes back to the foreground.
void configureAudioSession();

}  // namespace tessaly
