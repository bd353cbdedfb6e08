#pragma once
// What the workstation sends to have a stem's edits rendered or the master
// mixed on the analysis server, and how it names what comes back. Pure.

#include <optional>
#include <string>

#include "core/json/Json.h"
#include "core/workspace/TessalyDAWStateBase.h"

namespace tessaly {

// The render data document of a stem render: "mixer_state", "edits" (the
// active stem's notes, enriched with their polyphonic context), "solo_stem"
// and "processing_mode", in this order.
Json stemRenderDocument(const TessalyDAWStateBase& state, const std::string& stemKey);

// The part of the song a master covers when trims are set (a start after 0
// or an end before the song's end): trimStart to the smaller of trimEnd and
// songDuration, in seconds. Nothing when the whole song is exported.
struct MixRange {
  double start = 0.0;
  double end = 0.0;
};
std::optional<MixRange> trimmedMixRange(const TessalyDAWStateBase& state);

// The export dialog's line for a trimmed master, e.g.
// "Exports 0:12.5 – 0:41.0 (trimmed)".
std::string mixRangeLine(const MixRange& range);

// The render data document of a master export: "mixer_state",
// "all_stems_notes" (every stem's notes, enriched) and "processing_mode";
// then, when trims are set, "mix_start" and "mix_end" (seconds), which a
// server that does not know them ignores.
Json masterRenderDocument(const TessalyDAWStateBase& state);

// The stem a server session is opened for when there is no task: the active
// stem, else the first stem with a cached file; "" when there is none.
std::string renderSessionStem(const TessalyDAWStateBase& state);

// The file name of an "audio_stems" part: "stems_{task}_{key}.ogg".
std::string renderStemPartName(const std::string& taskId, const std::string& key);

// Where a stem's rendered version (its edits rendered into its audio) is
// kept in the session's audio and cache maps: "{key}_rendered". Playback
// prefers it to the stem's own audio.
std::string renderedStemKey(const std::string& key);

// The file a rendered stem is kept in: "{task}_{key}_rendered.ogg".
std::string renderedStemFileName(const std::string& taskId, const std::string& key);

// A master export format: how the file is offered for saving.
struct MasterExportFormat {
  std::string mimeType;
  std::string extension;
};

// "wav", "flac", "mp3" and "opus" have their own types; any other format is
// offered as "audio/wav" with its own name as extension.
MasterExportFormat masterExportFormat(const std::string& format);

// The suggested name of a master: the loaded file's name without its last
// extension, then "_tessaly_master".
std::string masterExportName(const std::string& originalFileName);

}  // namespace tessaly
