// /generate-dossier on the real server: the PDF (read back with pdftotext)
// and the Markdown summary carry the take's scorecard, phrase and forensic
// figures, the same in both forms.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "reports_Fixture.h"

namespace tessaly::server::test {
namespace {

// Errors 5, 20, 40 and 3 cents on four plain notes and a contour of ±10 cents
// (error 10, drift 0) swinging at 5 Hz; a deleted note that would change
// every figure. Two phrases: 0–1.5 s and 3.0–4.38 s.
Json takeNotes(bool enriched) {
  Json contour = Json::array();
  for (int i = 0; i < 40; ++i) contour.push_back(i % 10 < 5 ? 10.0 : -10.0);
  Json notes = {
      {{"start_time", 0.0},
       {"end_time", 0.5},
       {"actual_midi", 60.05},
       {"forensics", {{"is_analyzed", true}, {"tuning_probability", 0.8}}}},
      {{"start_time", 0.6},
       {"end_time", 1.0},
       {"actual_midi", 62.2},
       {"forensics", {{"is_analyzed", true}, {"tuning_probability", 0.65}}}},
      {{"start_time", 1.1},
       {"end_time", 1.5},
       {"actual_midi", 64.4},
       {"forensics", {{"is_analyzed", "true"}, {"tuning_probability", 0.9}}}},
      {{"start_time", 2.0}, {"end_time", 2.5}, {"actual_midi", 70.5}, {"isDeleted", true}},
      {{"start_time", 3.0}, {"end_time", 3.5}, {"actual_midi", 65.97}},
      {{"start_time", 3.6}, {"end_time", 4.38}, {"actual_midi", 67.0}, {"contour", contour}},
  };
  if (enriched)
    for (auto& note : notes) {
      note["is_poly"] = false;
      note["target_freq"] = 440.0;
      note["component_count"] = 1;
    }
  return notes;
}

const char* kSessionMeta =
    R"({"filename": "My Song.wav", "duration": 12.5, "stem_target": "vocals", "xray_enabled": true, "version": "1.5.0"})";

// What the dossier must say about takeNotes().
const std::vector<std::string> kExpectedFigures = {
    "My Song.wav",
    "12.5 s",
    "VOCALS",
    "15.6¢",                 // average error
    "Tends Sharp (+12.4¢)",  // tendency
    "60.0% (3)",
    "20.0% (1)",                                 // buckets
    "Highly Accurate (Natural Human Variance)",  // grade B
    "+21.7¢",
    "+35.0¢",
    "-1.5¢",
    "+3.0¢",  // phrase drifts
    "±10.0¢",
    "5.0 Hz",  // vibrato of the second phrase
    "1 of 2 analysed notes",
    "C4",
    "80%",  // forensics
};

// The PDF's text as pdftotext reads it, whitespace runs made single spaces;
// nullopt without pdftotext.
std::optional<std::string> pdfText(const std::filesystem::path& pdf) {
  if (std::system("command -v pdftotext >/dev/null 2>&1") != 0) return std::nullopt;
  const std::string command = "pdftotext -enc UTF-8 '" + pdf.string() + "' -";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string text;
  char buffer[4096];
  while (const std::size_t got = fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, got);
  pclose(pipe);
  return std::regex_replace(text, std::regex("\\s+"), " ");
}

class DossierTest : public ReportFixture {
 protected:
  Reply dossier(const std::string& taskId, const std::string& notes, const std::string& meta) {
    return postForm(
        "/generate-dossier",
        {{"task_id", taskId, "", ""}, {"notes_manifest", notes, "", ""}, {"session_meta", meta, "", ""}});
  }
};

TEST_F(DossierTest, PdfAndSummaryCarryTheSameFigures) {
  const std::string taskId = openVocalsTask();
  ASSERT_FALSE(taskId.empty());
  const Reply pdfReply = dossier(taskId, takeNotes(true).dump(), kSessionMeta);
  ASSERT_EQ(pdfReply.status, 200) << pdfReply.text;
  ASSERT_EQ(pdfReply.body["status"], "success");
  ASSERT_TRUE(pdfReply.body["pdf_b64"].is_string());
  const std::string pdf = decodeBase64(pdfReply.body["pdf_b64"]);
  ASSERT_EQ(pdf.rfind("%PDF-", 0), 0u);
  const auto path = temp_->path() / "dossier.pdf";
  std::ofstream(path, std::ios::binary).write(pdf.data(), static_cast<std::streamsize>(pdf.size()));

  // The summary asks with the notes as stored, and works without a task.
  const Reply mdReply = dossier("offline_session", takeNotes(false).dump(), kSessionMeta);
  ASSERT_EQ(mdReply.status, 200) << mdReply.text;
  ASSERT_EQ(mdReply.body["status"], "success");
  ASSERT_TRUE(mdReply.body["report_md"].is_string());
  EXPECT_FALSE(mdReply.body.contains("pdf_b64"));
  const std::string markdown = mdReply.body["report_md"];
  EXPECT_EQ(markdown.rfind("# ", 0), 0u) << markdown;
  for (const auto& figure : kExpectedFigures) EXPECT_NE(markdown.find(figure), std::string::npos) << figure;

  const auto text = pdfText(path);
  if (!text) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  for (const auto& figure : kExpectedFigures) EXPECT_NE(text->find(figure), std::string::npos) << figure;
  // Every number of the summary appears in the PDF too.
  const std::regex number("[-+±]?[0-9]+(\\.[0-9]+)?");
  for (auto it = std::sregex_iterator(markdown.begin(), markdown.end(), number); it != std::sregex_iterator();
       ++it)
    EXPECT_NE(text->find(it->str()), std::string::npos) << it->str() << " is in the summary, not in the PDF";
}

TEST_F(DossierTest, BadRequestsAreRefusedWithAReason) {
  const std::string notes = takeNotes(false).dump();
  struct Case {
    const char* what;
    std::string task, notes, meta;
    int status;
  } cases[] = {
      {"unknown task", "AAAAAAAAAAAAAAAAAAAAAAAA", notes, kSessionMeta, 404},
      {"notes not a list", "offline_session", R"({"start_time": 1})", kSessionMeta, 400},
      {"notes not JSON", "offline_session", "[{", kSessionMeta, 400},
      {"session facts not an object", "offline_session", notes, "[1]", 400},
  };
  for (const Case& c : cases) {
    const Reply reply = dossier(c.task, c.notes, c.meta);
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.text;
    EXPECT_TRUE(reply.body.is_object() && reply.body["detail"].is_string()) << c.what << ": " << reply.text;
  }
}

}  // namespace
}  // namespace tessaly::server::test
