#pragma once
// The note inspector: a modal sheet that rises from the bottom of the
// workspace window over a dimmed workspace, for one note of the active stem.
// It edits working copies of the note's cents shift, vibrato and drift
// scales, time ratio and mute/delete flags; only "Save Changes" and "Revert
// Pitch" write to the note, each after one undo snapshot. "Cancel", Escape
// and a click outside the sheet close it and write nothing. Enter saves.
//
// A child of the window it covers; deletes itself when closed. UI thread
// only; the workspace state must outlive it (the window owns both).

#include <QFrame>
#include <QPointer>
#include <QWidget>
#include <string>

#include "core/inspection/NoteInspection.h"

class QLabel;
class QPropertyAnimation;
class QPushButton;
class QSlider;
class QToolButton;

namespace tessaly {

class TessalyDAWState;

class NoteInspector : public QWidget {
  Q_OBJECT
 public:
  // Opens the sheet over `context` for the note at `index` in the active
  // stem's notes and returns at once (null when there is no such note). Any
  // inspector already open over `context` is cancelled first.
  static NoteInspector* show(QWidget* context, TessalyDAWState& workspace, int index);

  // The sheet's width at most (px); narrower windows get their full width.
  static constexpr int kMaxSheetWidth = 640;
  static constexpr int kRiseMs = 180;

  const InspectorWorkingValues& workingValues() const { return values_; }
  // True while the sheet is still sliding up into its place.
  bool isRising() const;

  // The controls, for tests and the help overlay.
  QWidget* sheet() const { return sheet_; }
  QLabel* heading() const { return heading_; }
  QLabel* driftLabel() const { return drift_; }
  QLabel* xrayLine() const { return xray_; }
  QLabel* verdictLine() const { return verdict_; }
  QPushButton* revertButton() const { return revert_; }
  QPushButton* snapButton() const { return snap_; }
  QLabel* centsComparison() const { return centsComparison_; }
  QSlider* centsSlider() const { return cents_; }
  QLabel* centsValueLabel() const { return centsValue_; }
  QSlider* vibratoSlider() const { return vibrato_; }
  QLabel* vibratoReadout() const { return vibratoReadout_; }
  QSlider* driftSlider() const { return driftScale_; }
  QLabel* driftReadout() const { return driftReadout_; }
  QSlider* timeSlider() const { return time_; }
  QLabel* timeReadout() const { return timeReadout_; }
  QToolButton* muteButton() const { return mute_; }
  QToolButton* deleteButton() const { return delete_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* saveButton() const { return save_; }

  // The actions behind the buttons.
  void saveChanges();
  void revertPitch();
  void snapToScale();
  void cancel();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  NoteInspector(QWidget* host, TessalyDAWState& workspace, std::string stem, int index, NoteRecord opened);
  QWidget* buildHeader();
  QWidget* buildSliders();
  QWidget* buildFooter();
  // Redraws every derived text and control from the working values.
  void refresh();
  void place();
  // Slides the sheet up from the window's bottom edge into its place.
  void riseIntoPlace();
  // The stored note this sheet was opened for, when it is still there (the
  // same stem active, a note of the same time and pitch at the index).
  const NoteRecord* storedNote() const;
  template <class Write>
  void writeAndClose(Write write);

  TessalyDAWState& workspace_;
  const std::string stem_;
  const int index_;
  const NoteRecord opened_;  // the note as it was when the sheet opened
  InspectorWorkingValues values_;

  QFrame* sheet_ = nullptr;
  QPointer<QPropertyAnimation> rise_;
  QLabel* heading_ = nullptr;
  QLabel* drift_ = nullptr;
  QLabel* xray_ = nullptr;
  QLabel* verdict_ = nullptr;
  QPushButton* revert_ = nullptr;
  QPushButton* snap_ = nullptr;
  QLabel* centsComparison_ = nullptr;
  QSlider* cents_ = nullptr;
  QLabel* centsValue_ = nullptr;
  QSlider* vibrato_ = nullptr;
  QLabel* vibratoReadout_ = nullptr;
  QSlider* driftScale_ = nullptr;
  QLabel* driftReadout_ = nullptr;
  QSlider* time_ = nullptr;
  QLabel* timeReadout_ = nullptr;
  QToolButton* mute_ = nullptr;
  QToolButton* delete_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* save_ = nullptr;
};

}  // namespace tessaly
