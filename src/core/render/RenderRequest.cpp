/*
 * Builds the JSON documents for a stem render and a master export, and the names and formats used
 * for the audio around them. Both documents are assembled from the workspace state alone and share
 * the mixer conversion, while the note lists pass through the same polyphonic enrichment. The trim
 * range is worked out in one place, which feeds the master document and has the shape the dialog
 * line takes. Nothing here changes the state.
 */
#include "core/render/RenderRequest.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/analysis/ManifestEnrichment.h"
#include "core/persistence/ProjectNames.h"

namespace tessaly {
namespace {

Json mixerStateJson(const TessalyDAWStateBase& state) {
  Json mixer = Json::object();
  for (const auto& [key, channel] : state.mixerState) mixer[key] = toJson(channel);
  return mixer;
}

}  // namespace

Json stemRenderDocument(const TessalyDAWStateBase& state, const std::string& stemKey) {
  Json document = Json::object();
  document["mixer_state"] = mixerStateJson(state);
  // The notes come from the state, not from stemKey, so the two agree only when the caller passes
  // the key of the stem whose notes are loaded.
  document["edits"] = enrichManifestWithPolyphonicContext(state.rawNotes());
  document["solo_stem"] = stemKey;
  document["processing_mode"] = state.processingMode;
  return document;
}

std::optional<MixRange> trimmedMixRange(const TessalyDAWStateBase& state) {
  const bool trimmed = state.trimStart > 0.0 || state.trimEnd < state.songDuration;
  if (!trimmed) return std::nullopt;
  // Clamping keeps the range inside the song: a trim of 5 to 50 in a 40 s song gives 5 to 40. An
  // end past the song does not count as a trim by itself.
  return MixRange{std::max(state.trimStart, 0.0), std::min(state.trimEnd, state.songDuration)};
}

std::string mixRangeLine(const MixRange& range) {
  const auto clock = [](double seconds) {
    // Tenths first, so 59.96 s reads 1:00.0 rather than 0:60.0.
    const long tenths = std::lround(std::max(seconds, 0.0) * 10.0);
    char text[32];
    // 75.25 s rounds to 753 tenths, which splits into 1 minute, 15 seconds and 3 tenths: "1:15.3".
    std::snprintf(text, sizeof text, "%ld:%02ld.%ld", tenths / 600, (tenths / 10) % 60, tenths % 10);
    return std::string(text);
  };
  return "Exports " + clock(range.start) + " \u2013 " + clock(range.end) + " (trimmed)";
}

Json masterRenderDocument(const TessalyDAWStateBase& state) {
  Json document = Json::object();
  document["mixer_state"] = mixerStateJson(state);
  Json notes = Json::object();
  state.allStemsNotes.forEach([&](const std::string& stem, const NoteList& list) {
    notes[stem] = enrichManifestWithPolyphonicContext(list);
  });
  document["all_stems_notes"] = std::move(notes);
  document["processing_mode"] = state.processingMode;
  // The keys are added only for a real trim, so their absence means the whole song.
  if (const auto range = trimmedMixRange(state)) {
    document["mix_start"] = range->start;
    document["mix_end"] = range->end;
  }
  return document;
}

std::string renderSessionStem(const TessalyDAWStateBase& state) {
  if (!state.activeStem.empty()) return state.activeStem;
  // The empty check comes first because begin() of an empty map must not be dereferenced.
  return state.cachedStemPaths.empty() ? std::string() : state.cachedStemPaths.begin()->first;
}

std::string renderStemPartName(const std::string& taskId, const std::string& key) {
  return "stems_" + taskId + "_" + key + ".ogg";
}

std::string renderedStemKey(const std::string& key) {
  return key + "_rendered";
}

std::string renderedStemFileName(const std::string& taskId, const std::string& key) {
  return taskId + "_" + key + "_rendered.ogg";
}

MasterExportFormat masterExportFormat(const std::string& format) {
  if (format == "wav") return {"audio/wav", "wav"};
  if (format == "flac") return {"audio/flac", "flac"};
  if (format == "mp3") return {"audio/mpeg", "mp3"};
  // Opus audio is offered in its Ogg container, so the extension differs from the format's name.
  if (format == "opus") return {"audio/ogg", "ogg"};
  // The comparisons are case-sensitive, so "WAV" lands here and keeps "WAV" as its extension.
  return {"audio/wav", format};
}

std::string masterExportName(const std::string& originalFileName) {
  return withoutLastExtension(originalFileName) + "_tessaly_master";
}

}  // namespace tessaly
