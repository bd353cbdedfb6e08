#pragma once
// "Timeline Color Key": what the piano roll's note colours and marks mean.
// The deviation swatches are the timeline's own colours. UI thread only.

#include "ui/inspector/RoundedDialog.h"

namespace tessaly {

class PitchColorKeyDialog : public RoundedDialog {
 public:
  explicit PitchColorKeyDialog(QWidget* parent);

  // The legend's titles, top to bottom.
  QStringList legendTitles() const;
};

}  // namespace tessaly
