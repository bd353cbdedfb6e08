#pragma once
// One detected note: a JSON object with snake_case keys, kept as the server
// sent it (key order included) so that it travels back unchanged. The typed
// accessors apply the defaults for absent keys; a key holding a value of the
// wrong kind reads as absent. Entries that are not JSON objects read as a
// note with every default.

#include <optional>
#include <string_view>

#include "core/json/Json.h"

namespace tessaly {

enum class NoteType { note, xrayLine, drumHit };

class NoteRecord {
 public:
  NoteRecord() : json_(Json::object()) {}
  explicit NoteRecord(Json json) : json_(std::move(json)) {}

  const Json& json() const { return json_; }
  Json& json() { return json_; }

  double startTime() const { return number("start_time", 0.0); }     // seconds
  double endTime() const { return number("end_time", 0.0); }         // seconds
  double actualMidi() const { return number("actual_midi", 60.0); }  // fractional MIDI
  std::optional<int> displayMidi() const;                            // MIDI row, when stored
  int semitoneShift() const { return integer("semitone_shift"); }
  int centsShift() const { return integer("cents_shift"); }
  double timeRatio() const { return number("time_ratio", 1.0); }
  double vibratoScale() const { return number("vibrato_scale", 1.0); }
  double driftScale() const { return number("drift_scale", 1.0); }
  double amplitude() const { return number("amplitude", 0.8); }  // 0..1
  // Only an exact JSON true counts.
  bool isMuted() const { return flag("isMuted"); }
  bool isDeleted() const { return flag("isDeleted"); }
  NoteType type() const;
  // The "contour" value when present and not null (cents, spread over the
  // note), else nullptr.
  const Json* contour() const;
  std::optional<double> xrayCents() const;
  const Json* forensics() const;

  // The drawn and rendered length: (end − start) × time_ratio, in seconds.
  double stretchedDuration() const { return (endTime() - startTime()) * timeRatio(); }

  // Writers keep the key's place when it exists, else append it.
  void setSemitoneShift(int v) { set("semitone_shift", v); }
  void setCentsShift(int v) { set("cents_shift", v); }
  void setDisplayMidi(int v) { set("display_midi", v); }
  void setTimeRatio(double v) { set("time_ratio", v); }
  void setVibratoScale(double v) { set("vibrato_scale", v); }
  void setDriftScale(double v) { set("drift_scale", v); }
  void setMuted(bool v) { set("isMuted", v); }
  void setDeleted(bool v) { set("isDeleted", v); }

 private:
  double number(std::string_view key, double fallback) const { return numberOr(json_, key, fallback); }
  int integer(std::string_view key) const;
  bool flag(std::string_view key) const;
  const Json* member(std::string_view key) const;
  void set(std::string_view key, Json value);

  Json json_;
};

}  // namespace tessaly
