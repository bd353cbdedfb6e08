#pragma once
// The tool group: the mixer button and the strip of tools (cut, drag mode,
// render edits, X-Ray, dual X-Ray, AI detector) with their enabled rules and
// colours. Emits what the screen must do; toggles of plain fields it makes
// itself. UI thread only.

#include <QWidget>

class QToolButton;

namespace tessaly {

class BusySpinner;
class TessalyDAWState;

class ToolGroup : public QWidget {
  Q_OBJECT
 public:
  explicit ToolGroup(TessalyDAWState& workspace, QWidget* parent = nullptr);

  // `dockedMixerShown`: the window is wide and the docked mixer is on.
  void refresh(bool dockedMixerShown);

  QToolButton* mixerButton() const { return mixer_; }
  QToolButton* cutButton() const { return cut_; }
  QToolButton* dragModeButton() const { return dragMode_; }
  QToolButton* renderButton() const { return render_; }
  QToolButton* xrayButton() const { return xray_; }
  QToolButton* dualXrayButton() const { return dualXray_; }
  QToolButton* aiButton() const { return ai_; }

 signals:
  void mixerPressed();
  void xrayPressed();
  void dualXrayPressed();
  void renderPressed();
  void aiPressed();

 private:
  void refreshXray();
  void refreshDualXray();
  void refreshAi();

  TessalyDAWState& workspace_;
  QToolButton* mixer_;
  QToolButton* cut_;
  QToolButton* dragMode_;
  QToolButton* render_;
  QToolButton* xray_;
  BusySpinner* xraySpinner_;
  QToolButton* dualXray_;
  QToolButton* ai_;
  BusySpinner* aiSpinner_;
};

}  // namespace tessaly
