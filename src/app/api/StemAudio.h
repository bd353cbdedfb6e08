#pragma once
// The audio the workstation holds for a stem key, for flows that send it to
// the server. UI thread (reads the workspace; a cached file is read whole).

#include <QByteArray>
#include <string>

namespace tessaly {

struct TessalyDAWStateBase;

// The stem's bytes in memory, else its cached file read whole, else (for
// "original" only, when `originalFromMemory`) the loaded mix in memory;
// empty when none of these exists.
QByteArray heldStemAudio(const TessalyDAWStateBase& s, const std::string& key,
                         bool originalFromMemory = false);

}  // namespace tessaly
