#pragma once
// The stem meter bridge: one 96 px chip per target stem (drum pieces are
// heard through the "drums" chip), each with its name, an hourglass until the
// server has produced the stem, a level meter, mute and solo, and the nudge
// row when shown. A click selects the stem; a long press (or right click)
// asks to hide it. Rebuilds its chips when the key list changes. UI thread only.

#include <QHBoxLayout>
#include <QList>
#include <QScrollArea>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QToolButton;

namespace tessaly {

class MixerActions;
class TessalyDAWState;

class StemChip : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 96;
  static constexpr int kLongPressMs = 500;

  StemChip(TessalyDAWState& workspace, MixerActions& mixer, std::string key, QWidget* parent = nullptr);
  const std::string& key() const { return key_; }
  void refresh();
  // Repaints the level meter alone, once per playback frame.
  void refreshMeter();

 signals:
  void tapped(const std::string& key);
  void hideRequested(const std::string& key);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void nudge(double delta);
  QRect meterRect() const;

  TessalyDAWState& workspace_;
  MixerActions& mixer_;
  std::string key_;
  QToolButton* mute_;
  QToolButton* solo_;
  QWidget* nudgeRow_;
  QLabel* nudgeValue_;
  QTimer longPress_;
  bool longPressed_ = false;
};

class StemMeterBridge : public QScrollArea {
  Q_OBJECT
 public:
  StemMeterBridge(TessalyDAWState& workspace, MixerActions& mixer, QWidget* parent = nullptr);

  void refresh();
  // The keys of the chips on show, left to right.
  std::vector<std::string> chipKeys() const { return shownKeys_; }
  StemChip* chip(const std::string& key) const;
  void refreshMeters();

 signals:
  void chipTapped(const std::string& key);
  void hideRequested(const std::string& key);

 private:
  TessalyDAWState& workspace_;
  MixerActions& mixer_;
  QWidget* strip_;
  QHBoxLayout* row_;
  QList<StemChip*> chips_;
  std::vector<std::string> shownKeys_;
};

}  // namespace tessaly
