#pragma once
// The small windows the main menu opens: "Restore Hidden Stems" and the
// synth settings. Each is window-modal to `parent`, reads and writes the
// workspace directly and deletes itself when closed. UI thread only.

#include <QDialog>
#include <functional>

namespace tessaly {

class TessalyDAWState;
struct AudioChannel;

// One row per hidden track (label, "Type: " base type, "Restore"); "Restore"
// closes the window, shows the track again and calls `restored(label)`.
QDialog* showRestoreStemsDialog(TessalyDAWState& workspace, QWidget* parent,
                                std::function<void(const QString& label)> restored);

// Waveform, envelope and the contour switch; every change replaces the
// workspace's synth settings at once. "Close" rebuilds the synth layer when
// it plays; "Preview Synth" switches the layer on and starts playback.
QDialog* showSynthSettingsDialog(TessalyDAWState& workspace, QWidget* parent);

}  // namespace tessaly
