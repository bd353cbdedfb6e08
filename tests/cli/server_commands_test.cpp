// `tessaly-cli analyze` and `export` against the real tessaly-server (and a
// scripted one that never finishes, for Ctrl+C): what they write, how they
// fail file by file, and that an interrupted run leaves nothing behind.

#include <gtest/gtest.h>

#include <QDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <csignal>

#include "CliProcess.h"
#include "GeneratedAudio.h"
#include "LocalServer.h"
#include "MidiFileReader.h"
#include "ScriptedHttpServer.h"
#include "ZipFixtures.h"
#include "app/project/ProjectArchive.h"
#include "core/persistence/ProjectDocument.h"

namespace tessaly {
namespace {

// The range constructor converts byte by byte, so a char of -1 arrives as 255, as the MIDI
// reader's unsigned input needs.
std::vector<std::uint8_t> bytesOf(const QByteArray& data) {
  return {data.begin(), data.end()};
}

// The sounding notes of every track of a MIDI file, in track order.
std::vector<test::SoundingNote> midiNotes(const QString& path) {
  const test::MidiFile midi = test::readMidiFile(bytesOf(test::readAll(path)));
  std::vector<test::SoundingNote> all;
  // Tracks are appended one after another and not merged by time. Callers that index the result
  // expect a file with a single sounding track.
  for (const test::MidiTrack& track : midi.tracks)
    for (const test::SoundingNote& note : test::soundingNotes(track)) all.push_back(note);
  return all;
}

// The rows of a CSV file without its header, split at commas.
std::vector<QStringList> csvRows(const QString& path) {
  std::vector<QStringList> rows;
  // A file that ends in a newline yields an empty last piece, which the loop skips; starting at 1
  // drops the header. Quoting is not handled, so a field with a comma in it would be split.
  const QList<QByteArray> lines = test::readAll(path).split('\n');
  for (qsizetype i = 1; i < lines.size(); ++i)
    if (!lines[i].isEmpty()) rows.push_back(QString::fromUtf8(lines[i]).split(','));
  return rows;
}

// Inputs and outputs share one temporary folder, with the outputs in "out" below it. No test
// creates "out": outDir() is only a path, and a run that writes something has to make the folder
// itself.
class ServerCommandsTest : public ::testing::Test {
 protected:
  QString input(const QString& name) const { return inputs.filePath(name); }
  QString output(const QString& name) const { return QDir(outDir()).filePath(name); }
  QString outDir() const { return inputs.filePath("out"); }

  QTemporaryDir inputs;
  test::CliProcess cli;
};

TEST_F(ServerCommandsTest, TwoStemsAnalysedAtOnceGiveNotesTracesAndAudioThatReadBack) {
  test::LocalServer server;
  server.start();
  // A4 then C5, and G4 then E4.
  test::writeAll(input("a.wav"), test::tonesWav(1.5, {{0.1, 0.6, 440.0}, {0.8, 1.3, 523.25}}));
  // The two files hold different pitches, so results swapped between the parallel jobs would show
  // up as wrong keys.
  test::writeAll(input("b.wav"), test::tonesWav(2.0, {{0.2, 0.9, 392.0}, {1.0, 1.8, 329.63}}));

  const test::CliRun run =
      cli.run({"analyze", "--server", server.url(), "--stem", "vocals", "--jobs", "2", "--xray",
               "--keep-stems", "--out", outDir(), input("a.wav"), input("b.wav")});
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

  struct Expected {
    const char* base;
    // The keys follow from 69 + 12 * log2(f / 440): 523.25 Hz gives 72, 392 Hz gives 67 and 329.63
    // Hz gives 64.
    int first, second;  // MIDI keys
  };
  QStringList expectedFiles;
  for (const Expected& e : {Expected{"a", 69, 72}, Expected{"b", 67, 64}}) {
    SCOPED_TRACE(e.base);
    const QString base = e.base;
    const Json document = Json::parse(test::readAll(output(base + ".notes.json")).toStdString());
    // The document names the input by its bare file name, although the program was given a full
    // path.
    EXPECT_EQ(document["source_file"], (base + ".wav").toStdString());
    const Json& notes = document["all_stems_notes"]["vocals"];
    ASSERT_EQ(notes.size(), 2u);
    // The pitch is measured from audio, so it may miss the exact key by up to 0.3 of a semitone.
    EXPECT_NEAR(notes[0]["actual_midi"].get<double>(), e.first, 0.3);
    EXPECT_NEAR(notes[1]["actual_midi"].get<double>(), e.second, 0.3);

    const auto rows = csvRows(output(base + ".notes.csv"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], "vocals");
    // The CSV is compared with the JSON and not with the generated tone, so this checks that the
    // two outputs agree to within a millisecond.
    EXPECT_NEAR(rows[0][1].toDouble(), notes[0]["start_time"].get<double>(), 1e-3);
    EXPECT_EQ(rows[0][3].toInt(), e.first);
    // Column 4 is the offset from the key in column 3. At 50 cents or more, a neighbouring key
    // would be as near or nearer.
    EXPECT_LT(std::abs(rows[0][4].toDouble()), 50.0);

    const auto midi = midiNotes(output(base + ".mid"));
    ASSERT_EQ(midi.size(), 2u);
    EXPECT_EQ(midi[0].key, e.first);
    EXPECT_EQ(midi[1].key, e.second);

    // The trace follows the first note while it sounds.
    const auto trace = csvRows(output(base + ".vocals.pitch.csv"));
    ASSERT_FALSE(trace.empty());
    // 0.2 s after the detected start is well inside the note: the shorter first note lasts 0.5 s,
    // so for "a" this is about 0.3 s.
    const double mid = notes[0]["start_time"].get<double>() + 0.2;
    // Finds the first trace row at or after that moment, which relies on the rows being in time
    // order.
    const auto near = std::find_if(trace.begin(), trace.end(),
                                   [&](const QStringList& r) { return r[0].toDouble() >= mid; });
    ASSERT_NE(near, trace.end());
    EXPECT_NEAR((*near)[1].toDouble(), e.first, 0.5);

    EXPECT_GT(test::readAll(output(base + ".vocals.ogg")).size(), 100);
    for (const char* suffix : {".notes.json", ".notes.csv", ".mid", ".vocals.pitch.csv", ".vocals.ogg"})
      expectedFiles << base + suffix;
  }
  expectedFiles.sort();
  // Five files for each of the two inputs, ten in all. Comparing the whole listing also catches
  // files that should not be there.
  EXPECT_EQ(test::folderEntries(outDir()), expectedFiles);
  // Every written file is named on stdout; the run's temporary folders are gone.
  EXPECT_EQ(run.out.split('\n', Qt::SkipEmptyParts).size(), expectedFiles.size());
  EXPECT_TRUE(test::folderEntries(cli.tmpFolder()).isEmpty());
}

TEST_F(ServerCommandsTest, AGarbageFileFailsByNameWhileTheOthersAreWritten) {
  test::LocalServer server;
  server.start();
  test::writeAll(input("take.wav"), test::tonesWav(1.5, {{0.1, 0.6, 440.0}, {0.8, 1.3, 523.25}}));
  // 4000 equal letters carry a .wav name but no audio, so the failure has to come from the
  // content.
  test::writeAll(input("garbage.wav"), QByteArray(4000, 'g'));

  const test::CliRun run = cli.run({"analyze", "--server", server.url(), "--stems", "vocals,drums", "--jobs",
                                    "2", "--out", outDir(), input("garbage.wav"), input("take.wav")});
  // One failed input is enough for exit code 1, even though the other one was written in full.
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.err.contains(input("garbage.wav") + ": failed: ")) << run.err.toStdString();
  EXPECT_FALSE(run.err.contains(input("take.wav") + ": failed"));
  // Nothing is left under the name "garbage". Without --xray and --keep-stems, take.wav yields
  // just these three files.
  EXPECT_EQ(test::folderEntries(outDir()), (QStringList{"take.mid", "take.notes.csv", "take.notes.json"}));
  // Only the stems asked for are written, in the order asked.
  const Json document = Json::parse(test::readAll(output("take.notes.json")).toStdString());
  std::vector<std::string> stems;
  for (const auto& [key, notes] : document["all_stems_notes"].items()) stems.push_back(key);
  // Alphabetical order would put drums first, so this holds only while the document and the parser
  // both keep keys in the order written.
  EXPECT_EQ(stems, (std::vector<std::string>{"vocals", "drums"}));
  for (const QStringList& row : csvRows(output("take.notes.csv")))
    EXPECT_TRUE(row[0] == "vocals" || row[0] == "drums");
}

// No LocalServer is set up here, so a successful analysis has to come from a server the run
// started itself.
TEST_F(ServerCommandsTest, ASilentLocalServerIsStartedForTheRunAndStoppedAfterIt) {
  QTcpServer probe;  // a free port where nothing answers
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
  // The port is read while the probe still listens, because QTcpServer reports port 0 once it is
  // closed.
  const QString url = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
  probe.close();
  test::writeAll(input("take.wav"), test::tonesWav(1.5, {{0.1, 0.6, 440.0}, {0.8, 1.3, 523.25}}));

  const test::CliRun run =
      cli.run({"analyze", "--server", url, "--stem", "vocals", "--out", outDir(), input("take.wav")});
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_EQ(midiNotes(output("take.mid")).size(), 2u);
  // The server the run started went with it.
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, probe.serverPort());
  EXPECT_FALSE(socket.waitForConnected(2000));
}

TEST_F(ServerCommandsTest, CtrlCAbandonsRunningJobsAndLeavesNoOutput) {
  // A server that takes every upload and never finishes a job.
  test::ScriptedHttpServer server;
  // Every upload gets the same two ids, so both jobs poll alike. That is enough here because no
  // result is ever fetched.
  server.handle("POST", "/analyze-advanced", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"task_id":"t1","job_id":"j1"})", "application/json");
  });
  // The status stays at 40% for good, which keeps both jobs in their polling loop until the signal
  // arrives.
  server.handle("GET", "/get-task-status", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"status":"processing","progress":40,"message":"Separating stems..."})",
                    "application/json");
  });
  server.start();
  test::writeAll(input("one.wav"), test::tonesWav(1.0, {{0.1, 0.6, 440.0}}));
  test::writeAll(input("two.wav"), test::tonesWav(1.0, {{0.1, 0.6, 330.0}}));

  // The process is started by hand rather than with cli.run, as the test has to read its output
  // and signal it while it is still running.
  QProcess process;
  cli.start(process, {"analyze", "--server", QString::fromStdString(server.baseUrl()), "--jobs", "2", "--out",
                      outDir(), input("one.wav"), input("two.wav")});
  // Both jobs are being polled (their progress lines are out) before Ctrl+C.
  process.setReadChannel(QProcess::StandardError);
  QByteArray progress;
  // Output arrives in arbitrary pieces, so it is collected and searched as a whole; a progress
  // line may be split between two reads.
  while (!(progress.contains("one.wav: 40%") && progress.contains("two.wav: 40%"))) {
    // The 60 seconds count anew for each piece of output. If the program stays silent that long or
    // ends early, the test stops here.
    ASSERT_TRUE(process.waitForReadyRead(60000)) << progress.toStdString();
    progress += process.readAllStandardError();
  }
  ::kill(static_cast<pid_t>(process.processId()), SIGINT);
  ASSERT_TRUE(process.waitForFinished(60000));
  // An uncaught SIGINT would be reported as CrashExit. NormalExit shows that the program handled
  // the signal and left by itself.
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  // 128 plus the signal number, 2 for SIGINT, is the usual shell convention for a run ended by a
  // signal.
  EXPECT_EQ(process.exitCode(), 130);
  // Picks up what was written between the last read in the loop and the exit, which includes the
  // message about the interruption.
  progress += process.readAllStandardError();
  EXPECT_TRUE(progress.contains("Interrupted: 2 running job(s) abandoned")) << progress.toStdString();
  EXPECT_TRUE(test::folderEntries(outDir()).isEmpty())
      << test::folderEntries(outDir()).join(",").toStdString();
  EXPECT_TRUE(test::folderEntries(cli.tmpFolder()).isEmpty());
}

TEST_F(ServerCommandsTest, AnArchiveExportsItsMasterStemsAndMidiAndABadOneFailsWithTheLoadersMessage) {
  test::LocalServer server;
  server.start();
  const QByteArray original = test::tonesWav(1.5, {{0.1, 0.6, 440.0}, {0.8, 1.3, 523.25}});
  test::writeAll(input("take.wav"), original);
  ProjectDocument d;
  d.projectName = "Take";
  d.originalFileName = "take.wav";
  d.songDuration = 1.5;
  d.generatedStems.insert("vocals");
  d.activeStem = "vocals";
  // The second note raised by a semitone.
  d.allStemsNotes.set("vocals", *noteListFromJson(Json::parse(
                                    R"([{"start_time":0.1,"end_time":0.6,"actual_midi":69},
                                        {"start_time":0.8,"end_time":1.3,"actual_midi":72,"semitone_shift":1}])")));
  // The stem entry is called vocals.ogg but holds the bytes of the WAV file. Export is expected to
  // hand them on unchanged, which the comparison with the original below checks.
  const std::vector<ArchiveFile> files = {{"original_audio.dat", input("take.wav").toStdString()},
                                          {"vocals.ogg", input("take.wav").toStdString()}};
  ASSERT_TRUE(writeProjectArchive(input("song.tsp").toStdString(), encodeProjectDocument(d), files).ok());
  // The name of the original file is the archive's word, not a path to follow.
  d.originalFileName = "../../escape.wav";
  ASSERT_TRUE(writeProjectArchive(input("sly.tsp").toStdString(), encodeProjectDocument(d), files).ok());
  ASSERT_TRUE(test::writeCraftedZip(input("evil.tsp"), {{"project.json", "{}"}, {"../evil.ogg", "x"}}));

  const test::CliRun run = cli.run({"export", "--server", server.url(), "--jobs", "2", "--out", outDir(),
                                    input("song.tsp"), input("evil.tsp"), input("sly.tsp")});
  EXPECT_EQ(run.exitCode, 1);
  // The test reads the bad archive itself to learn the loader's error, then looks for the same
  // text behind the program's own prefix.
  const auto refusal =
      readProjectArchive(input("evil.tsp").toStdString(), {}, inputs.filePath("scratch").toStdString());
  ASSERT_FALSE(refusal.ok());
  EXPECT_TRUE(run.err.contains(input("evil.tsp") + ": failed: " + kUnreadableProjectPrefix +
                               QString::fromStdString(refusal.error())))
      << run.err.toStdString();

  // Masters are named after the original file, stems and MIDI after the archive.
  // "../../escape.wav" is cut down to "escape" and stays in the output folder, and evil.tsp leaves
  // nothing at all.
  EXPECT_EQ(test::folderEntries(outDir()),
            (QStringList{"escape_tessaly_master.wav", "sly.mid", "sly.vocals.ogg", "song.mid",
                         "song.vocals.ogg", "take_tessaly_master.wav"}));
  EXPECT_FALSE(QFile::exists(inputs.filePath("escape_tessaly_master.wav")));
  const QByteArray master = test::readAll(output("take_tessaly_master.wav"));
  // A WAV file has "RIFF" in bytes 0 to 3 and "WAVE" in bytes 8 to 11, with the chunk size in
  // between.
  EXPECT_TRUE(master.startsWith("RIFF") && master.mid(8, 4) == "WAVE");
  EXPECT_GT(master.size(), 44 + 44100);  // more than half a second of audio
  EXPECT_EQ(test::readAll(output("song.vocals.ogg")), original);
  const auto midi = midiNotes(output("song.mid"));
  ASSERT_EQ(midi.size(), 2u);
  EXPECT_EQ(midi[0].key, 69);
  // 72 plus the semitone_shift of 1: the exported MIDI carries the edit and not just the detected
  // key.
  EXPECT_EQ(midi[1].key, 73);
}

}  // namespace
}  // namespace tessaly
