#pragma once
// The session of the workspace screen: tracks, notes and pitch traces, the
// mixer state, view settings, the edit history, the state of running server
// jobs and every flag the screens show. Plain data with the getters that are
// computations on it. The running workspace (timers, engine sources, scroll
// views) owns one of these on the UI thread; nothing here is thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/inspection/AiDetection.h"
#include "core/json/Json.h"
#include "core/records/ChannelState.h"
#include "core/records/ContourPoint.h"
#include "core/records/NoteList.h"
#include "core/records/SessionRecords.h"
#include "core/records/SynthSettings.h"
#include "core/util/OrderedMap.h"

namespace tessaly {

using Bytes = std::vector<std::uint8_t>;
using SharedBytes = std::shared_ptr<const Bytes>;
// An engine voice handle as the engine hands it out (slot and generation).
using VoiceHandleId = std::uint64_t;

// A muted stretch of a stem, in seconds.
struct TimeRange {
  double start = 0.0;
  double end = 0.0;
  bool operator==(const TimeRange&) const = default;
};

// Stem catalogues, in the order the stem selector lists them.
const std::vector<std::string>& standardStemCatalog();    // "POP & ROCK MODELS"
const std::vector<std::string>& orchestralStemCatalog();  // "ORCHESTRAL MODELS"
const std::vector<std::string>& forensicStemCatalog();    // "FORENSIC SUITE"

struct TessalyDAWStateBase {
  TessalyDAWStateBase();

  // --- connection and audio held in memory
  std::string apiBaseUrl;                   // analysis-server base URL (a setting)
  OrderedSet loadingStems;                  // stems whose engine source is loading
  OrderedMap<std::string> cachedStemPaths;  // stem key (or key + "_rendered") -> local file
  OrderedMap<SharedBytes> stemAudioBytes;   // uploaded, imported, rendered, aligned audio
  bool isRestoringSession = false;

  // --- voices (sources live with the engine in the running workspace)
  std::optional<VoiceHandleId> originalMixHandle;
  std::optional<VoiceHandleId> synthHandle;
  OrderedMap<VoiceHandleId> stemHandles;
  bool isPlaying = false;
  OrderedSet activeSources;  // "original", "synth" and stem keys loaded and enabled

  double trimStart = 0.0;   // seconds
  double trimEnd = 9999.0;  // seconds; 9999 means no trim

  SynthSettings synthSettings;
  bool isSynthBusy = false;
  std::string synthStatus;
  std::string processingMode = "advanced";  // or "classic"
  std::optional<AiDetectionResult> aiDetectionResult;
  bool isAiScanRunning = false;

  // --- mixer
  OrderedMap<ChannelState> mixerState;
  OrderedSet soloedStems;
  OrderedMap<double> meterLevels;  // 0..1 per key

  // --- tracks and notes
  std::vector<AudioChannel> channels;        // visible tracks, display order
  std::vector<AudioChannel> hiddenChannels;  // removed by the user, restorable
  StemNotesMap allStemsNotes;
  StemTracesMap allStemsContinuousXray;
  StemNotesMap cleanNotesBaseline;  // each stem's notes at its last clean point
  std::string activeStem;           // "" = none
  std::vector<double> barLines;     // seconds
  std::vector<Json> tempoMap;
  std::vector<Json> rhythmOverrides;
  bool isUploading = false;
  bool helpModeActive = false;
  OrderedSet targetStems;
  OrderedSet generatedStems;
  // The stems the analysis server says it can make (asked once when the
  // workspace starts, renewed by every analysis answer); nullopt while it has
  // not said, and then every stem is offered.
  std::optional<OrderedSet> producibleStems;
  bool isOriginalMixAvailable = false;
  bool testMode = false;
  bool hasSession = false;
  std::optional<std::string> projectFilePath;
  OrderedSet dirtyStems;
  std::vector<TimelineMarker> markers;

  // --- edit history: whole-session snapshots, shared stem by stem
  std::vector<StemNotesMap> undoStack;
  std::vector<StemNotesMap> redoStack;
  std::vector<StemTracesMap> undoStackContinuous;
  std::vector<StemTracesMap> redoStackContinuous;

  // --- server jobs
  bool isProcessing = false;
  double progress = 0.0;  // 0..1
  std::string statusMessage;
  std::optional<std::string> taskId;
  std::optional<std::string> jobId;
  bool xrayVisible = false;
  bool isXrayProcessing = false;

  // --- take comparison
  bool showSecondaryTake = false;
  std::optional<DualTakeXraySettings> secondaryTake;
  bool isDualContourActive = false;
  Json dualContour1 = Json::array();
  Json dualContour2 = Json::array();
  ContourTrace dualTraceA;
  ContourTrace dualTraceB;
  Json identicalMatchRegions = Json::array();
  std::string dualLabel1;
  std::string dualLabel2;

  // --- view and transport
  bool dockedMixerVisible = true;
  bool cutMode = false;
  OrderedMap<std::vector<TimeRange>> cutRegions;
  OrderedMap<double> stemNudge;  // seconds, in steps of 0.1 within [-10, 10]
  std::string originalFileName = "Unknown File";
  std::string originalFilePath;
  std::string originalMixLocalPath;
  double songDuration = 30.0;  // seconds
  double playheadTime = 0.0;   // seconds
  double zoomX = 50.0;         // pixels per second
  double zoomY = 8.0;          // pixels per semitone
  bool scrubEnabled = true;
  bool showNudgeControls = false;
  DragMode dragMode = DragMode::off;
  std::string projectName = "Tessaly_Session";
  SharedBytes originalMixBytes;
  bool livePedagogyMode = false;
  bool loopEnabled = false;
  double loopStart = 0.0;  // seconds
  double loopEnd = 30.0;   // seconds
  bool isUserScrolling = false;
  bool isExporting = false;
  bool isRendering = false;
  std::string exportStatus;

  // --- getters

  // The active stem's notes; an empty list when there is no active stem or it
  // has no notes. Write through `mutableRawNotes`.
  const NoteList& rawNotes() const;
  // The stored list of the active stem for writing (unshared first), or
  // nullptr when the active stem has no notes.
  NoteList* mutableRawNotes();
  const ContourTrace& continuousXray() const;

  // The pitch axis of the active stem (MIDI rows, inclusive).
  int maxMidi() const;
  int minMidi() const;
  // The timeline's variant, which gives the "drums" track its own rows.
  int timelineMaxMidi() const;
  int timelineMinMidi() const;

  // Stems (in the order of allStemsNotes) with at least one note carrying a
  // non-null "contour".
  std::vector<std::string> getStemsWithXray() const;

  // The mixer state of `key`, created with defaults on first use ("instrumental",
  // "synth" and "original" start muted when created here), together with its
  // meter level.
  ChannelState& getChannelState(const std::string& key);

  // The gain a voice of `key` should have (see effectiveVolume).
  double getEffectiveVolume(const std::string& key);

  // Long operations cannot start while this holds.
  bool isBusy() const;
};

// The MIDI range of the pitch axis for a stem key: {min, max}.
struct MidiRange {
  int min;
  int max;
};
MidiRange pitchAxisRange(const std::string& stemKey);
MidiRange timelinePitchAxisRange(const std::string& stemKey);

}  // namespace tessaly
