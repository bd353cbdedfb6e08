#pragma once
// Reading the analysis server's JSON answers.

#include <QByteArray>
#include <QString>

#include "core/json/Json.h"
#include "core/json/UntrustedJson.h"

namespace tessaly {

// The answer's JSON; a discarded value (not an object or array) when the
// body is not JSON or is nested too deep to be an answer of ours.
inline Json parseAnswer(const QByteArray& body) {
  return parseUntrustedJsonOrDiscarded(
      std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
}

// A text value of the answer, or `fallback` when absent or not a text.
inline QString answerText(const Json& object, const char* key, const QString& fallback = {}) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  return (it != object.end() && it->is_string()) ? QString::fromStdString(it->get<std::string>()) : fallback;
}

}  // namespace tessaly
