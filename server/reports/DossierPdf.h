#pragma once
// The dossier as a PDF file: the dossier document laid out with pango on A4
// pages, with a small pitch graph of the stem after the scorecard. Caller's
// thread.

#include <string>

#include "core/records/NoteList.h"
#include "core/util/Result.h"
#include "server/reports/DossierDocument.h"

namespace tessaly::server::reports {

// The PDF file's bytes.
Result<std::string> renderDossierPdf(const DossierDocument& document, const NoteList& notes);

}  // namespace tessaly::server::reports
