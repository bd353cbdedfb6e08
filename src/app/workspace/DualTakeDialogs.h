#pragma once
// The dialogs of the take comparison, behind one interface: the widget layer
// opens real windows, tests script the answers. UI thread only.

#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/workspace/Dialogs.h"

namespace tessaly {

// What a second take holds: a full mix (its vocals are separated first) or
// the vocal alone.
enum class TakeAudioType { mix, vocal };

// What the match summary shows.
struct MatchSummary {
  int regionCount = 0;
  QString sourceLabel;
  QString targetLabel;
  double confidence = 0.0;     // 0..1
  double offsetSeconds = 0.0;  // moves the target onto the source
};

class DualTakeDialogs {
 public:
  virtual ~DualTakeDialogs() = default;
  // One file of type wav, mp3, m4a, flac or aac, read into memory; nothing
  // when cancelled.
  virtual QCoro::Task<std::optional<PickedFile>> openSecondTakeFile() = 0;
  // "Audio Type": a question that must be answered (no dismissing it).
  virtual QCoro::Task<TakeAudioType> askTakeAudioType() = 0;
  // "FORENSIC MATCH SUMMARY"; returns at once, the dialog stays until closed.
  virtual void _showMatchSummaryModal(const MatchSummary& summary) = 0;
};

}  // namespace tessaly
