#pragma once
// Audio bytes between the session (shared immutable byte vectors) and Qt
// (QByteArray). Both directions copy.

#include <QByteArray>
#include <memory>

#include "core/workspace/TessalyDAWStateBase.h"

namespace tessaly {

inline SharedBytes toSharedBytes(const QByteArray& bytes) {
  return std::make_shared<const Bytes>(bytes.begin(), bytes.end());
}

// Empty when there are no bytes.
inline QByteArray toQByteArray(const SharedBytes& bytes) {
  if (!bytes) return {};
  return QByteArray(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size()));
}

}  // namespace tessaly
