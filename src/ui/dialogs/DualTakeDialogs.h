#pragma once
// The take comparison's windows: the track picker ("Compare Stems"), the
// second take's "Audio Type" question, the forensic match summary, and the
// real-window implementation of DualTakeDialogs. UI thread only.

#include <QDialog>
#include <functional>
#include <optional>
#include <vector>

#include "app/workspace/DualTakeDialogs.h"
#include "core/records/SessionRecords.h"
#include "ui/inspector/RoundedDialog.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace tessaly {

// "Compare Stems": a source and a target among `channels` (the first two
// chosen at first). "Compare Contours" is enabled for two different tracks;
// it closes the dialog and calls `onCompare(source, target)`. With fewer
// than two tracks it says so and cannot compare.
class DualXRayComparatorDialog : public QDialog {
  Q_OBJECT
 public:
  DualXRayComparatorDialog(std::vector<AudioChannel> channels,
                           std::function<void(AudioChannel, AudioChannel)> onCompare,
                           QWidget* parent = nullptr);
  QComboBox* sourceChoice() const { return source_; }
  QComboBox* targetChoice() const { return target_; }
  QPushButton* compareButton() const { return compare_; }

 private:
  std::optional<AudioChannel> chosen(const QComboBox* box) const;
  void refresh();

  std::vector<AudioChannel> channels_;
  std::function<void(AudioChannel, AudioChannel)> onCompare_;
  QComboBox* source_ = nullptr;
  QComboBox* target_ = nullptr;
  QPushButton* compare_ = nullptr;
};

// "FORENSIC MATCH SUMMARY": the offset, confidence and identical regions of
// a comparison with the verdict.
class MatchSummaryDialog : public RoundedDialog {
  Q_OBJECT
 public:
  MatchSummaryDialog(const MatchSummary& summary, QWidget* parent = nullptr);
  QLabel* verdictLabel() const { return verdict_; }

 private:
  QLabel* verdict_ = nullptr;
};

// "Audio Type": whether a second take is a full mix or an isolated vocal.
// It can only be answered (Escape and closing do nothing).
class TakeAudioTypeDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TakeAudioTypeDialog(QWidget* parent = nullptr);
  TakeAudioType answer() const { return answer_; }
  QPushButton* mixButton() const { return mix_; }
  QPushButton* vocalButton() const { return vocal_; }

 protected:
  void reject() override {}

 private:
  TakeAudioType answer_ = TakeAudioType::vocal;
  QPushButton* mix_ = nullptr;
  QPushButton* vocal_ = nullptr;
};

class WidgetDualTakeDialogs : public DualTakeDialogs {
 public:
  explicit WidgetDualTakeDialogs(QWidget* parent) : parent_(parent) {}
  QCoro::Task<std::optional<PickedFile>> openSecondTakeFile() override;
  QCoro::Task<TakeAudioType> askTakeAudioType() override;
  void _showMatchSummaryModal(const MatchSummary& summary) override;

 private:
  QWidget* parent_;
};

}  // namespace tessaly
