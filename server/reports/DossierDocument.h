#pragma once
// The dossier's text, laid out once from its facts: a title, then sections of
// plain lines and tables. The Markdown summary and the PDF both render this
// one document, so they never disagree. Pure functions, any thread.

#include <string>
#include <vector>

#include "server/reports/DossierFacts.h"

namespace tessaly::server::reports {

struct DossierTable {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
};

struct DossierSection {
  std::string heading;
  std::vector<std::string> lines;  // "Label: value" lines and sentences
  DossierTable table;              // may be empty
  bool graphAfter = false;         // the PDF draws the pitch graph below this section
};

struct DossierDocument {
  std::string title;
  std::vector<DossierSection> sections;
};

DossierDocument buildDossierDocument(const DossierFacts& facts);

std::string dossierMarkdown(const DossierDocument& document);

}  // namespace tessaly::server::reports
