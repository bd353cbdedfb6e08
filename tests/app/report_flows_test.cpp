// The report exports against a scripted analysis server on a loopback port:
// what is sent, what is offered for saving, the messages of every ending,
// and that the busy flags are always released.

#include <gtest/gtest.h>

#include "OfflineWorkspace.h"

#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include "QtPrinters.h"
#include "ScriptedDialogs.h"
#include "ScriptedHttpServer.h"
#include "app/api/DawApiService.h"
#include "app/workspace/TessalyDAWState.h"

namespace tessaly {
namespace {

// The order of the members matters, since the tests fill them by position: status, body, then
// type, which stays JSON when left out.
struct Answer {
  int status = 200;
  std::string body;
  std::string type = "application/json";
};

// The text has to parse as a list of notes, because the result is dereferenced directly.
NoteList xrayNotes(const char* json) {
  return *noteListFromJson(Json::parse(json));
}

class ReportFlowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::startOfflineEngine(engine));
    // The three endpoints share one handler and one queue, so answers go out in the order of the
    // requests, whatever the path.
    for (const char* path : {"/generate-tonegraph", "/generate-dossier", "/api/export-marked-stem"})
      server.handle("POST", path, [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(answerMutex);
        const Answer a = answers.empty() ? Answer{} : answers.front();
        // The last answer is kept and repeated. With 200, 500, 200 queued, the first two requests
        // get 200 and 500; with a single answer queued, each request gets that one.
        if (answers.size() > 1) answers.erase(answers.begin());
        res.status = a.status;
        res.set_content(a.body, a.type);
        (void)req;
      });
    server.start();
    workspace = test::quietWorkspace(engine, docs.path());
    s().apiBaseUrl = server.baseUrl();
    api = std::make_unique<DawApiService>(*workspace, dialogs);
    QObject::connect(workspace.get(), &TessalyDAWState::saveConfirmation,
                     [this](const QString& t, bool) { messages << t; });
    s().taskId = "task-7";
    s().originalFileName = "take.wav";
    s().songDuration = 12.0;
    s().activeStem = "vocals";
    // Only this note carries forensics, so vocals is the stem that yields markers. Bass and piano
    // below give the dossier run more stems to go through.
    s().allStemsNotes.set("vocals", xrayNotes(R"([
        {"start_time": 1.5, "end_time": 2.0, "actual_midi": 60, "contour": [0, 5],
         "forensics": {"is_analyzed": true, "tuning_probability": 0.8}}])"));
    s().allStemsNotes.set("bass", xrayNotes(R"([{"start_time": 0, "end_time": 1, "actual_midi": 40,
                                                 "contour": [1]}])"));
    s().allStemsNotes.set("piano", xrayNotes(R"([{"start_time": 0, "end_time": 1, "actual_midi": 50,
                                                  "contour": [2]}])"));
  }
  void TearDown() override {
    api.reset();
    workspace.reset();
    server.stop();
    engine.deinit();
  }
  // Replaces the whole queue, so answers left from an earlier step are dropped. The lock is needed
  // because the handler reads the queue on the server's thread.
  void answerWith(std::vector<Answer> list) {
    std::lock_guard lock(answerMutex);
    answers = std::move(list);
  }
  // The index counts from the start of the test, not from the latest answerWith, and an index
  // without a request throws from at().
  std::string field(std::size_t request, const char* name) {
    const auto requests = server.requests();
    const auto it = requests.at(request).files.find(name);
    return it == requests.at(request).files.end() ? "<absent>" : it->second.content;
  }
  TessalyDAWStateBase& s() { return workspace->base; }
  void expectIdle() {
    EXPECT_FALSE(s().isExporting);
    EXPECT_FALSE(s().isProcessing);
    EXPECT_TRUE(s().exportStatus.empty());
  }

  audio::AudioEngine engine;
  test::ScriptedHttpServer server;
  test::ScriptedDialogs dialogs;
  QTemporaryDir docs;
  // The mutex and the queue are declared after the server and so destroyed before it, which is why
  // TearDown has to stop the server first.
  std::mutex answerMutex;
  std::vector<Answer> answers;
  std::unique_ptr<TessalyDAWState> workspace;
  std::unique_ptr<DawApiService> api;
  QStringList messages;
};

std::string b64(const std::string& text) {
  return QByteArray::fromStdString(text).toBase64().toStdString();
}

TEST_F(ReportFlowsTest, MarkedStemSendsItsMarkersAndSavesTheWavOrSaysWhy) {
  answerWith({{200, "RIFF marked", "audio/wav"}});
  dialogs.saveAnswer.path = "/chosen/take_vocals_marked.wav";
  QCoro::waitFor(api->exportMarkedStem("vocals"));
  EXPECT_EQ(field(0, "task_id"), "task-7");
  EXPECT_EQ(field(0, "stem_target"), "vocals");
  // The marker takes its time from start_time, 1.5, and its percentage from the probability, 0.8
  // as 80%. The raw string needs the delimiter j because the label contains a parenthesis followed
  // by a quote, which would end a plain one.
  EXPECT_EQ(Json::parse(field(0, "markers_json")),
            Json::parse(R"j([{"timestamp_sec": 1.5, "label": "[TUNE] Pitch Corrected (80%)"}])j"));
  EXPECT_EQ(dialogs.offered, (QStringList{"take_vocals_marked", "wav", "audio/wav"}));
  EXPECT_EQ(dialogs.savedBytes, "RIFF marked");
  EXPECT_EQ(messages.last(), "Marked WAV saved successfully.");

  dialogs.saveAnswer.path.reset();  // the user cancels the save
  QCoro::waitFor(api->exportMarkedStem("vocals"));
  EXPECT_EQ(messages.last(), "Save cancelled.");

  answerWith({{500, "{}"}});
  QCoro::waitFor(api->exportMarkedStem("vocals"));
  EXPECT_EQ(messages.last(), "Marked stem export failed: Server error 500");

  const auto before = server.requests().size();
  QCoro::waitFor(api->exportMarkedStem("bass"));  // nothing forensic on it: no request
  EXPECT_EQ(messages.last(), "No forensic artifacts found to embed for BASS.");
  EXPECT_EQ(server.requests().size(), before);
  expectIdle();
}

TEST_F(ReportFlowsTest, TonegraphSendsTheVisibleRangeAndSavesTheSvg) {
  answerWith({{200, R"({"status": "success", "svg_b64": ")" + b64("<svg/>") + R"("})"}});
  dialogs.saveAnswer.path = "/chosen/take_tonegraph.svg";
  // The call passes 8.0 before 2.5, and the request carries 2.5 as the start and 8.0 as the end.
  // Numbers go out with a decimal part, so 12 seconds is sent as 12.0.
  QCoro::waitFor(api->downloadTonegraph(true, "vocals", 8.0, 2.5));
  EXPECT_EQ(field(0, "full_song"), "true");
  EXPECT_EQ(field(0, "visible_start"), "2.5");
  EXPECT_EQ(field(0, "visible_end"), "8.0");
  EXPECT_EQ(field(0, "song_duration"), "12.0");
  EXPECT_TRUE(Json::parse(field(0, "notes_manifest"))[0].contains("is_poly"));  // enriched
  EXPECT_EQ(dialogs.offered, (QStringList{"take_tonegraph", "svg", "image/svg+xml"}));
  EXPECT_EQ(dialogs.savedBytes, "<svg/>");
  EXPECT_EQ(messages.last(), "Tonegraph™ saved successfully.");

  answerWith({{200, R"({"status": "busy"})"}});
  // The previous message would still be the last one, so silence is checked by the count.
  const auto shown = messages.size();
  QCoro::waitFor(api->downloadTonegraph(false, "vocals", 8.0, 2.5));
  EXPECT_EQ(messages.size(), shown);  // another status shows nothing

  answerWith({{503, "{}"}});
  QCoro::waitFor(api->downloadTonegraph(false, "vocals", 8.0, 2.5));
  EXPECT_EQ(messages.last(), "Tonegraph™ generation failed: Server error 503");
  expectIdle();
}

TEST_F(ReportFlowsTest, DossiersStopAtAServerErrorAfterSavingTheOnesBefore) {
  const std::string pdf = R"({"status": "success", "pdf_b64": ")" + b64("%PDF-1.5") + R"("})";
  // One answer per stem, in the order vocals, bass, piano. The third is queued but not used, as
  // the run ends at bass.
  answerWith({{200, pdf}, {500, "{}"}, {200, pdf}});
  dialogs.saveAnswer.path = "/chosen/x.pdf";
  QCoro::waitFor(api->downloadDossier());
  ASSERT_EQ(server.requests().size(), 2u);  // the third stem is not asked for
  EXPECT_EQ(Json::parse(field(0, "session_meta"))["stem_target"], "vocals");
  EXPECT_EQ(dialogs.offered, (QStringList{"take_vocals_dossier", "pdf", "application/pdf"}));
  EXPECT_EQ(messages.last(), "Dossier generation failed: Server error 500 on bass");
  expectIdle();

  answerWith({{200, pdf}});
  QCoro::waitFor(api->downloadDossier());
  EXPECT_EQ(messages.last(), "All Dossiers saved successfully.");
}

TEST_F(ReportFlowsTest, TheSummaryAnswersItsMarkdownOrSaysWhatWentWrong) {
  struct Case {
    Answer answer;
    std::optional<QString> report;
    QString message;
  };
  // An error status or a refusal gives a message and no report. A success without markdown is the
  // other way round: the report itself holds the error text and no message is shown. The \n in the
  // raw string is a JSON escape that parsing turns into a line break.
  const Case cases[] = {
      {{200, R"({"status": "success", "report_md": "# Dossier\nAll fine."})"}, "# Dossier\nAll fine.", {}},
      {{200, R"({"status": "success"})"}, "# Error\nMarkdown payload missing from server.", {}},
      {{200, R"({"status": "failed"})"}, std::nullopt, "Failed to generate dossier."},
      {{404, "{}"}, std::nullopt, "Server error: 404"},
  };
  for (const Case& c : cases) {
    answerWith({c.answer});
    // Emptied for each case, so value(0) is this case's first message, or an empty string that
    // matches the rows without one.
    messages.clear();
    EXPECT_EQ(QCoro::waitFor(api->fetchDossierSummary("vocals")), c.report) << c.answer.body;
    EXPECT_EQ(messages.value(0), c.message) << c.answer.body;
    expectIdle();
  }
  // Request 0 belongs to the first case. The notes go out here without the is_poly field that the
  // tonegraph request carries.
  EXPECT_FALSE(Json::parse(field(0, "notes_manifest"))[0].contains("is_poly"));  // as stored
}

}  // namespace
}  // namespace tessaly
