#pragma once
// What the workstation sends to have a stem's edits rendered or the master
// mixed on the analysis server, and how it names what comes back. Pure.

#include <string>

#include "core/json/Json.h"
#include "core/workspace/TessalyDAWStateBase.h"

namespace tessaly {

// The render data document of a stem render: "mixer_state", "edits" (the
// active stem's notes, enriched with their polyphonic context), "solo_stem"
// and "processing_mode", in this order.
Json stemRenderDocument(const TessalyDAWStateBase& state, const std::string& stemKey);

// The render data document of a master export: "mixer_state",
// "all_stems_notes" (every stem's notes, enriched) and "processing_mode".
Json masterRenderDocument(const TessalyDAWStateBase& state);

// The stem a server session is opened for when there is no task: the active
// stem, else the first stem with a cached file; "" when there is none.
std::string renderSessionStem(const TessalyDAWStateBase& state);

// The file name of an "audio_stems" part: "stems_{task}_{key}.ogg".
std::string renderStemPartName(const std::string& taskId, const std::string& key);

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
