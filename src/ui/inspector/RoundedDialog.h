#pragma once
// A dialog drawn as a rounded card of its own colour (no window frame),
// with an optional 1 px border. Escape closes it. UI thread only.

#include <QDialog>
#include <cstdint>

class QPushButton;
class QVBoxLayout;

namespace tessaly {

class RoundedDialog : public QDialog {
 public:
  RoundedDialog(QWidget* parent, std::uint32_t background, int radius, std::uint32_t border = 0);

  // The card's contents go here (24 px inside the card's edge).
  QVBoxLayout* content() const { return content_; }
  // Adds the dialog's action row with one "Close" text button in `color`.
  QPushButton* addCloseButton(std::uint32_t color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::uint32_t background_;
  int radius_;
  std::uint32_t border_;
  QVBoxLayout* content_;
};

}  // namespace tessaly
