#pragma once
// Inspection mode for one control: while the mode is on, the control is
// outlined in amber and a long press or a right click on it (or on anything
// inside it) opens its help sheet; every other gesture reaches the control
// as usual. The target belongs to the control. UI thread only.

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "ui/help/HelpTopics.h"

namespace tessaly {

class TessalyHelpTarget : public QObject {
  Q_OBJECT
 public:
  using ShowHelp = std::function<void(const HelpTopic&)>;

  static constexpr int kLongPressMs = 500;

  // `isActive` is asked on every refresh and gesture (the workspace's
  // `helpModeActive`).
  TessalyHelpTarget(QWidget* child, HelpTopic topic, std::function<bool()> isActive, ShowHelp showHelp);

  // Shows or hides the outline after the mode changed.
  void refresh();
  const HelpTopic& topic() const { return topic_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watch(QWidget* widget);

  QPointer<QWidget> child_;
  HelpTopic topic_;
  std::function<bool()> isActive_;
  ShowHelp showHelp_;
  QWidget* outline_;
  QTimer longPress_;
};

// The sheet that explains a control: a help symbol, the title in capitals and
// a close button, then "WHAT IT SHOWS / DOES", "CLICK ACTION" and "RELATED UI &
// STATE" (a section without text shows its caption only). It rises at the
// bottom of `host` and closes with its button.
class HelpSheet : public QWidget {
  Q_OBJECT
 public:
  HelpSheet(const HelpTopic& topic, QWidget* host);
  QString titleText() const;
  QStringList sectionTexts() const;  // the three texts, as shown

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void place();
};

}  // namespace tessaly
