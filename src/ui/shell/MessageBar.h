#pragma once
// A transient message bar along the bottom of its parent widget: coloured
// text on a coloured band for a few seconds, with an optional action button.
// UI thread only; owned by its parent.

#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace tessaly {

class MessageBar : public QWidget {
  Q_OBJECT
 public:
  explicit MessageBar(QWidget* parent);

  struct Style {
    QColor text;
    QColor background;
    int durationMs = 4000;
  };
  static Style error() { return {Qt::white, QColor(0xD3, 0x2F, 0x2F), 4000}; }
  static Style success() { return {Qt::white, QColor(0x38, 0x8E, 0x3C), 4000}; }

  // Shows `text`, replacing any message on screen. With `actionLabel`, a
  // button runs `action` and closes the bar.
  void showMessage(const QString& text, const Style& style, const QString& actionLabel = {},
                   std::function<void()> action = {});

  QString text() const { return label_->text(); }
  bool isShowing() const { return isVisible(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void placeAtBottom();

  QLabel* label_;
  QPushButton* actionButton_;
  QTimer hideTimer_;
  std::function<void()> action_;
};

}  // namespace tessaly
