#pragma once
// Comparing two performances with the analysis server: a second take whose
// pitch line is drawn over the timeline, and the alignment of one track of
// the workspace (the target) to another (the source), applied to the
// target's notes, trace, audio and meter, with both traces overlaid and a
// match summary. Holds no session data; every flow is a coroutine on the UI
// thread that checks after each wait that the workspace still exists, and
// releases `isProcessing` on every path.

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/net/HttpClient.h"
#include "app/workspace/DualTakeDialogs.h"
#include "core/records/SessionRecords.h"
#include "core/util/Result.h"

namespace tessaly {

class DawApiService;
class TessalyDAWState;

class DualTakeFlows : public QObject {
  Q_OBJECT
 public:
  DualTakeFlows(TessalyDAWState& workspace, DawApiService& api, DualTakeDialogs& dialogs,
                QObject* parent = nullptr);
  ~DualTakeFlows() override;

  // Picks a file, asks whether it is a mix, and has the server extract its
  // pitch line; the overlay turns on at once and shows the line when the job
  // completes (empty when it fails).
  QCoro::Task<> _loadSecondaryVocalTake();
  // Makes sure both tracks have X-Ray data, has the server align the target
  // to the source (polled every comparisonPollMs) and applies the answer.
  QCoro::Task<> _runAnyToAnyForensicAlign(AudioChannel source, AudioChannel target);

 private:
  // The track's audio as an upload part named `field`, found as playback
  // finds it: in memory, then the stem cache, then the server.
  QCoro::Task<std::optional<FormPart>> trackAudioPart(QString field, AudioChannel track);
  // The call id and task id of a started comparison, or why it did not start.
  struct StartedCall {
    QString callId;
    QString taskId;
  };
  QCoro::Task<Result<StartedCall>> startComparison(std::vector<FormPart> parts);
  // The "success" answer of the call, or why there is none.
  QCoro::Task<Result<Json>> pollComparison(StartedCall call);
  QCoro::Task<> applyComparison(AudioChannel source, AudioChannel target, Json answer);
  QCoro::Task<HttpResponse> post(QString path, std::vector<FormPart> parts);
  QCoro::Task<HttpResponse> get(QString pathAndQuery);
  QString sessionId() const;

  TessalyDAWState& workspace_;
  DawApiService& api_;
  DualTakeDialogs& dialogs_;
  QPointer<TessalyDAWState> alive_;
  QNetworkAccessManager network_;
};

}  // namespace tessaly
