#pragma once
// The performance scorecard of one stem: a read-only dialog built once from
// the stem's notes when it opens (title row with the verdict badge, the
// stats box, the three accuracy bars and the stacked strip), or, when no
// note of the stem can be scored, a short dialog saying so. UI thread only.

#include <string>

#include "core/inspection/Scorecard.h"
#include "ui/inspector/RoundedDialog.h"

class QLabel;

namespace tessaly {

class PerformanceScorecardDialog : public RoundedDialog {
 public:
  // `notes`: the stem's notes (read now, never kept); `stemKey` names it.
  PerformanceScorecardDialog(const NoteList& notes, const std::string& stemKey, QWidget* parent);

  static constexpr int kContentWidth = 360;

  const Scorecard& scorecard() const { return card_; }
  bool isEmptyForm() const { return card_.noteCount == 0; }
  // Every text on show, top to bottom (for tests and the help overlay).
  QStringList texts() const;

 private:
  PerformanceScorecardDialog(const Scorecard& card, const std::string& stemKey, QWidget* parent);
  void buildEmpty();
  void buildCard(const std::string& stemKey);
  QWidget* buildTitleRow(const std::string& stemKey);
  QWidget* buildStats();
  QWidget* buildBar(const QString& label, int count, std::uint32_t color);

  Scorecard card_;
};

}  // namespace tessaly
