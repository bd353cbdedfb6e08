/*
 * Turns the facts of an analysis into a titled list of sections, and that list into Markdown.
 * buildDossierDocument calls one builder per section, and each fills text lines and, where there
 * is something to tabulate, a table. dossierMarkdown works from the finished document alone, so
 * wording and number formats are settled in the builders and layout in the writer. An empty table
 * header is the sign between the two that a section has no table.
 */
#include "server/reports/DossierDocument.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "core/export/ReportRules.h"
#include "core/inspection/IntonationText.h"

namespace tessaly::server::reports {
namespace {

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

std::string seconds(double value) {
  return oneDecimal(value) + " s";
}

// "1:05.2" for times in a take.
std::string clock(double value) {
  // Times before the start of the take are shown as 0:00.0.
  const double clamped = std::max(value, 0.0);
  const int minutes = static_cast<int>(clamped / 60.0);
  char text[32];
  // The width of 4 counts the point and the decimal, so seconds below ten get a leading zero:
  // 125.0 becomes 2 minutes and 5.0 seconds, "2:05.0".
  std::snprintf(text, sizeof text, "%d:%04.1f", minutes, clamped - minutes * 60.0);
  return text;
}

std::string signedCents(double cents) {
  // Negative numbers bring their own minus sign, so just the plus is added; zero gets a plus as
  // well.
  return (cents >= 0.0 ? "+" : "") + oneDecimal(cents) + "¢";
}

// File and stem always have a line, with "(not given)" when empty, whereas duration, X-Ray and
// client version are left out when they are unknown.
DossierSection sessionSection(const SessionFacts& session) {
  DossierSection section{"Session", {}, {}, false};
  section.lines.push_back("File: " +
                          (session.fileName.empty() ? std::string("(not given)") : session.fileName));
  if (session.durationSeconds) section.lines.push_back("Duration: " + seconds(*session.durationSeconds));
  section.lines.push_back("Stem: " +
                          (session.stemKey.empty() ? std::string("(not given)") : session.stemKey));
  // The outer test asks whether the setting is known, the inner one for its value; a known "off"
  // is still reported.
  if (session.xrayEnabled)
    section.lines.push_back(std::string("X-Ray: ") + (*session.xrayEnabled ? "on" : "off"));
  if (!session.clientVersion.empty()) section.lines.push_back("Client version: " + session.clientVersion);
  return section;
}

DossierSection scorecardSection(const DossierFacts& facts) {
  const Scorecard& card = facts.scorecard;
  // This is the one section built with the last member set to true; dossierMarkdown does not read
  // that member.
  DossierSection section{"Intonation Scorecard", {}, {}, true};
  section.lines.push_back("Scored notes: " + std::to_string(card.noteCount));
  section.lines.push_back("Grade: " + facts.grade + " (" + getForensicPitchDescription(facts.grade) + ")");
  section.lines.push_back("Average error: " + oneDecimal(card.averageError) + "¢");
  section.lines.push_back("Tendency: " + tendencyText(card.tendency));
  section.table.header = {"Accuracy", "Share (notes)"};
  // Each bucket is passed with the total note count, so the three shares refer to the same whole.
  section.table.rows = {{"Precision (within 10¢)", bucketPercentText(card.precision, card.noteCount)},
                        {"Acceptable (10–25¢)", bucketPercentText(card.acceptable, card.noteCount)},
                        {"Off pitch (over 25¢)", bucketPercentText(card.offPitch, card.noteCount)}};
  return section;
}

DossierSection phraseSection(const std::vector<PhraseStats>& phrases) {
  DossierSection section{"Phrases: Drift and Vibrato", {}, {}, false};
  // Returning before the header is set leaves the table out, so the reader gets the sentence
  // instead of an empty grid.
  if (phrases.empty()) {
    section.lines.push_back("No scored notes.");
    return section;
  }
  // The gap is printed from the constant, so the explanation follows when the rule changes.
  section.lines.push_back("A phrase ends where the voice rests longer than " + oneDecimal(kPhraseGapSeconds) +
                          " s. Drift is the mean signed distance from the sung semitone; vibrato is measured "
                          "on the X-Ray contours.");
  section.table.header = {"#",           "Time", "Notes", "Mean drift", "Drift change", "Vibrato depth",
                          "Vibrato rate"};
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    const PhraseStats& p = phrases[i];
    // The cells must stay in the order and number of the seven headings above. Phrases are
    // numbered from 1.
    section.table.rows.push_back({std::to_string(i + 1), clock(p.start) + "–" + clock(p.end),
                                  std::to_string(p.noteCount), signedCents(p.meanDrift),
                                  signedCents(p.driftChange),
                                  p.vibratoDepth ? "±" + oneDecimal(*p.vibratoDepth) + "¢" : "–",
                                  p.vibratoRate ? oneDecimal(*p.vibratoRate) + " Hz" : "–"});
  }
  return section;
}

DossierSection forensicsSection(const DossierFacts& facts) {
  DossierSection section{"Pitch-Correction Forensics", {}, {}, false};
  // Having no analysis is kept apart from having found nothing: with 12 analysed notes and none
  // flagged, the text says "0 of 12" and the table is left out.
  if (facts.analysedNotes == 0) {
    section.lines.push_back("No note carries a forensic analysis.");
    return section;
  }
  section.lines.push_back(std::to_string(facts.flagged.size()) + " of " +
                          std::to_string(facts.analysedNotes) +
                          " analysed notes are likely pitch-corrected (tuning probability above " +
                          std::to_string(static_cast<int>(std::lround(kLikelyCorrectedAbove * 100))) + "%).");
  if (facts.flagged.empty()) return section;
  section.table.header = {"Time", "Note", "Tuning probability"};
  for (const FlaggedNote& note : facts.flagged)
    section.table.rows.push_back(
        {clock(note.start), note.noteName,
         std::to_string(static_cast<int>(std::lround(note.probability * 100))) + "%"});
  return section;
}

// The cells {"a", "b"} become "| a | b |" and a line end; header, separator and data rows share
// this form.
std::string tableRow(const std::vector<std::string>& cells) {
  std::string row = "|";
  for (const auto& cell : cells) row += " " + cell + " |";
  return row + "\n";
}

}  // namespace

DossierDocument buildDossierDocument(const DossierFacts& facts) {
  // The stem's name joins the title when there is one; otherwise the title stands without the
  // colon.
  DossierDocument document;
  document.title = "Forensic Integrity Dossier" +
                   (facts.session.stemKey.empty() ? std::string() : ": " + upper(facts.session.stemKey));
  // The order here is the order of the sections in the output.
  document.sections = {sessionSection(facts.session), scorecardSection(facts), phraseSection(facts.phrases),
                       forensicsSection(facts)};
  return document;
}

std::string dossierMarkdown(const DossierDocument& document) {
  std::string md = "# " + document.title + "\n";
  for (const DossierSection& section : document.sections) {
    md += "\n## " + section.heading + "\n\n";
    for (const auto& line : section.lines) md += "- " + line + "\n";
    if (section.table.header.empty()) continue;
    // The blank line ends the bullet list; without it the table's first row would be read as part
    // of the last bullet.
    md += "\n" + tableRow(section.table.header);
    // Markdown needs this separator row, with as many cells as the header, to recognise a table.
    md += tableRow(std::vector<std::string>(section.table.header.size(), "---"));
    for (const auto& row : section.table.rows) md += tableRow(row);
  }
  return md;
}

}  // namespace tessaly::server::reports
