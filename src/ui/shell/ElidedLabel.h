#pragma once
// A one-line label that shortens its text with an ellipsis to the width it
// is given, and shows the whole text as its tooltip. For status lines whose
// length the layout cannot know. UI thread only.

#include <QLabel>
#include <QResizeEvent>

namespace tessaly {

class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent = nullptr) : QLabel(parent) {
    setMinimumWidth(1);  // the layout may make it narrower than its text
  }

  void setFullText(const QString& text) {
    fullText_ = text;
    setToolTip(text);
    elide();
  }
  const QString& fullText() const { return fullText_; }

  QSize minimumSizeHint() const override { return {1, QLabel::minimumSizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    elide();
  }

 private:
  void elide() { setText(fontMetrics().elidedText(fullText_, Qt::ElideRight, width())); }

  QString fullText_;
};

}  // namespace tessaly
