#pragma once
// The workspace as a running thing: the session (`base`), the engine sources
// of its voices, its timers, and the operations that need the engine, the
// clock or the remote log. Views read `base` at every repaint and redraw on
// `changed()`. UI thread only; owned by the workspace screen.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "audio/engine/AudioEngine.h"
#include "core/workspace/TessalyDAWStateBase.h"
#include "core/workspace/WorkspaceHost.h"

namespace tessaly {

class DawAudioController;

// Intervals and limits of the workspace's timers and requests (ms). Tests
// shorten them here; the program uses the defaults.
struct WorkspaceTiming {
  int pollIntervalMs = 3000;           // the stem-data and X-Ray polls
  int autoSaveDebounceMs = 2000;       // quiet time before an autosave
  int uploadAnswerTimeoutMs = 240000;  // a new file's upload: the answer must begin by then
  int xrayEnsurePollLimit = 200;       // polls of a waited-for X-Ray job (10 minutes at 3 s)
  int renderAnswerTimeoutMs = 120000;  // a render request: the answer must begin by then
  int renderPollAttempts = 100;        // status polls of a render job (5 minutes at 3 s)
  int previewDownloadTimeoutMs = 60000;
  int masterDownloadTimeoutMs = 120000;
  int pianoAnswerTimeoutMs = 600000;  // the piano estimate: the server answers once it is made
  int secondTakePollMs = 3000;        // a second take's pitch-line job
  int comparisonPollMs = 2000;        // a take comparison
};

// The colour of a message bar that is neither the plain nor the preview
// form: teal for a success, red for a failure (4 s each).
enum class MessageTone { success, failure };

struct WorkspaceServices {
  audio::AudioEngine& engine;
  // The remote log (prints, then records without waiting).
  std::function<void(const QString& message, const QString& severity)> remoteLog;
  // The per-user application documents folder: stem cache, autosave.
  QString documentsFolder;
  // The analysis server's base URL (a setting).
  QString apiBaseUrl;
  // The signed-in user's access token; empty when nobody is signed in.
  std::function<QString()> accessToken = [] { return QString(); };
  WorkspaceTiming timing = {};
  // The administrator's e-mail (a setting); empty when there is none.
  QString adminEmail = {};
};

class TessalyDAWState : public QObject, public WorkspaceHost {
  Q_OBJECT
 public:
  explicit TessalyDAWState(WorkspaceServices services, QObject* parent = nullptr);
  ~TessalyDAWState() override;

  TessalyDAWStateBase base;  // the session

  // Engine sources of the voices in `base` (freed with the state).
  std::optional<audio::SourceId> originalMixSource;
  std::optional<audio::SourceId> synthSource;
  OrderedMap<audio::SourceId> stemSources;

  QTimer pollTimer;      // the 3 s task poll
  QTimer autoSaveTimer;  // the 2 s autosave debounce

  // One change-and-rebuild step: runs `change`, then tells the views once.
  void update(const std::function<void()>& change);
  void notifyChanged() { emit changed(); }

  // The workspace message bar (orange on black for 4 s; a preview is white on
  // deep purple for 6 s with an "Ok" that starts playback).
  void showSaveConfirmation(const QString& text, bool isPreview = false);
  // The message bar in a tone of its own (teal or red, 4 s).
  void showToneMessage(const QString& text, MessageTone tone);

  audio::AudioEngine& engine() { return services_.engine; }
  const QString& documentsFolder() const { return services_.documentsFolder; }
  QString accessToken() const { return services_.accessToken ? services_.accessToken() : QString(); }
  const WorkspaceTiming& timing() const { return services_.timing; }
  const QString& adminEmail() const { return services_.adminEmail; }
  DawAudioController& audio() { return *audio_; }

  // WorkspaceHost
  void triggerAutoSave() override;
  void logToSupabase(const std::string& message, const std::string& severity) override;
  void logToSupabase(const QString& message, const QString& severity = QStringLiteral("INFO"));
  void setVoiceVolume(std::uint64_t voiceHandle, double volume) override;
  std::int64_t nowMillis() const override;

  // --- workspace operations (each one change-and-rebuild step)
  void registerUndoSnapshot();
  void _undo();
  void _redo();
  void addMarkerAtCurrentPlayhead();
  void deleteMarker(const std::string& id);
  void setLoopFromMarkers(double start, double end);
  void deleteChannel(const std::string& key);
  void restoreChannel(const AudioChannel& track);
  // Seeks every voice to `seconds` and moves the playhead there; the
  // timeline scrolls the playhead to 35 % of its view on `playheadJumped`.
  void jumpToTimelinePosition(double seconds);
  // Pauses when playing; otherwise starts playback, from the trim start when
  // the playhead lies outside the trimmed range.
  QCoro::Task<> _toggleMasterTransport();
  // Switches the synth layer on and (re)builds it.
  QCoro::Task<> _togglePlaybackSource();

  // A track's meter level, 0..1. A drum piece also updates the "drums"
  // meter: the root of the sum of the pieces' squares, at most 1.
  void setMeterLevel(const std::string& key, double level);

  // The window went to the background (paused when playing) or came back.
  void applicationStateChanged(Qt::ApplicationState state);

  // Releases timers and every engine source. Called by the destructor; safe twice.
  void dispose();

 signals:
  void changed();
  void saveConfirmation(const QString& text, bool isPreview);
  void toneMessage(const QString& text, MessageTone tone);
  // The autosave debounce ran out: the session should be written now.
  void autoSaveDue();
  void playheadJumped(double seconds);

 private:
  WorkspaceServices services_;
  std::unique_ptr<DawAudioController> audio_;
  bool disposed_ = false;
};

}  // namespace tessaly
