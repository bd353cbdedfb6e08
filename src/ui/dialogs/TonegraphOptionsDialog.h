#pragma once
// "Export Tonegraph™": the whole song or the visible region, then the "SVG
// Vector" row exports. UI thread only.

#include <QDialog>

class QRadioButton;

namespace tessaly {

class TonegraphOptionsDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TonegraphOptionsDialog(QWidget* parent = nullptr);
  // Whether "Full Song" was selected when the row was tapped.
  bool fullSong() const;

 private:
  QRadioButton* fullSong_ = nullptr;
};

}  // namespace tessaly
