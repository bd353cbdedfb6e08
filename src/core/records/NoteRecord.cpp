/*
 * Reads and writes a note's fields directly in its JSON object, with no typed copy to keep in
 * step. The readers here look keys up through member, which makes a missing key and a non-object
 * look alike, and then check the value's kind.
 */
#include "core/records/NoteRecord.h"

#include <cmath>

namespace tessaly {

// The result points into json_, as do those of contour and forensics; fetch it again after a
// setter has run.
const Json* NoteRecord::member(std::string_view key) const {
  if (!json_.is_object()) return nullptr;
  const auto it = json_.find(key);
  return it == json_.end() ? nullptr : &*it;
}

int NoteRecord::integer(std::string_view key) const {
  const Json* v = member(key);
  if (!v || !v->is_number()) return 0;
  if (v->is_number_integer()) return v->get<int>();
  // A real is rounded, halves away from zero: 2.5 gives 3 and -2.5 gives -3.
  return static_cast<int>(std::lround(v->get<double>()));
}

bool NoteRecord::flag(std::string_view key) const {
  const Json* v = member(key);
  return v && v->is_boolean() && v->get<bool>();
}

std::optional<int> NoteRecord::displayMidi() const {
  const Json* v = member("display_midi");
  // Checked here because integer returns 0 for an absent key, and 0 is also a valid row.
  if (!v || !v->is_number()) return std::nullopt;
  return integer("display_midi");
}

NoteType NoteRecord::type() const {
  const Json* v = member("type");
  if (!v || !v->is_string()) return NoteType::note;
  const auto& s = v->get_ref<const std::string&>();
  if (s == "xray_line") return NoteType::xrayLine;
  if (s == "drum_hit") return NoteType::drumHit;
  return NoteType::note;
}

const Json* NoteRecord::contour() const {
  const Json* v = member("contour");
  return (v && !v->is_null()) ? v : nullptr;
}

std::optional<double> NoteRecord::xrayCents() const {
  const Json* v = member("xray_cents");
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

const Json* NoteRecord::forensics() const {
  const Json* v = member("forensics");
  return (v && v->is_object()) ? v : nullptr;
}

void NoteRecord::set(std::string_view key, Json value) {
  // A value that is not an object has no keys, so the first write replaces it and its old content
  // is lost.
  if (!json_.is_object()) json_ = Json::object();
  json_[std::string(key)] = std::move(value);
}

}  // namespace tessaly
