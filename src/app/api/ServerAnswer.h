#pragma once
// Reading the analysis server's JSON answers.

#include <QByteArray>
#include <QString>

#include "core/json/Json.h"

namespace tessaly {

// The answer's JSON; a discarded value (not an object or array) when the
// body is not JSON.
inline Json parseAnswer(const QByteArray& body) {
  return Json::parse(body.toStdString(), nullptr, false);
}

// A text value of the answer, or `fallback` when absent or not a text.
inline QString answerText(const Json& object, const char* key, const QString& fallback = {}) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  return (it != object.end() && it->is_string()) ? QString::fromStdString(it->get<std::string>()) : fallback;
}

}  // namespace tessaly
