// `tessaly-cli inspect`: what good archives and autosaves hold, and the
// loader's own verdict on crafted bad ones.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "CliProcess.h"
#include "GeneratedAudio.h"
#include "ZipFixtures.h"
#include "app/project/AutosaveReading.h"
#include "app/project/ProjectArchive.h"
#include "core/persistence/Autosave.h"
#include "core/persistence/ProjectDocument.h"

namespace tessaly {
namespace {

// The result is dereferenced without a check, so the literal must be a note list that
// noteListFromJson accepts.
NoteList notes(const char* json) {
  return *noteListFromJson(Json::parse(json));
}

// Vocals with three notes (one moved up two semitones, one muted) and an
// X-Ray trace, bass with one note; two undo steps.
ProjectDocument duetDocument() {
  ProjectDocument d;
  d.projectName = "Duet";
  d.originalFileName = "duet.wav";
  d.songDuration = 12.5;
  // The JSON check reads stems[0] as vocals and stems[1] as bass, which is this insertion order
  // and not the alphabetical one.
  d.generatedStems.insert("vocals");
  d.generatedStems.insert("bass");
  d.allStemsNotes.set("vocals", notes(R"([{"start_time":0.1,"end_time":0.6,"actual_midi":69},
      {"start_time":0.8,"end_time":1.3,"actual_midi":72,"semitone_shift":2},
      {"start_time":1.5,"end_time":2.0,"actual_midi":67,"isMuted":true}])"));
  d.allStemsNotes.set("bass", notes(R"([{"start_time":0.0,"end_time":2.0,"actual_midi":40}])"));
  StemTracesMap traces;
  // Three points here are what inspect reports as "X-Ray 3 points". Bass gets no trace.
  traces.set("vocals", ContourTrace{{0.1, 69.0}, {0.2, 69.1}, {0.3, 68.9}});
  d.allStemsContinuousXray = traces;
  d.activeStem = "vocals";
  // Both undo entries are copies of the current notes, because the tests look only at how many
  // steps there are. The redo stack stays empty, hence "2 undo, 0 redo".
  d.undoStack = {d.allStemsNotes, d.allStemsNotes};
  return d;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own empty folder
// and its own CliProcess. Both go away with the fixture.
class InspectTest : public ::testing::Test {
 protected:
  QString path(const QString& name) const { return dir.filePath(name); }

  // Packs the duet document with the original audio and one stem file. Bass has notes but no audio
  // entry, which the JSON check relies on. The write is checked with EXPECT because ASSERT macros
  // return void and do not compile in a function that returns a QString; after a failed write the
  // path is still returned.
  QString writeDuetArchive(const QString& name) {
    test::writeAll(path("duet.wav"), test::tonesWav(0.5, {{0.0, 0.4, 440.0}}));
    // The stem is 3000 plain bytes and not real Ogg data, as inspect is only asked for its size:
    // 3000 in JSON, and 0.003 MB rounded to "0.0 MB" in the text.
    test::writeAll(path("vocals-audio.ogg"), QByteArray(3000, 'v'));
    const std::vector<ArchiveFile> files = {{"original_audio.dat", path("duet.wav").toStdString()},
                                            {"vocals.ogg", path("vocals-audio.ogg").toStdString()}};
    EXPECT_TRUE(
        writeProjectArchive(path(name).toStdString(), encodeProjectDocument(duetDocument()), files).ok());
    return path(name);
  }

  // Writes an autosave whose timestamp lies the given hours plus one minute in the past. With 3
  // that is 10860 seconds, so the age stays at 3 whole hours however long the test takes to start
  // the program, up to 59 minutes.
  QString writeAutosave(const QString& name, qint64 hoursAgo) {
    AutosaveSnapshot snapshot;
    snapshot.taskId = "task-7";
    snapshot.projectName = "Morning take";
    snapshot.songDuration = 42.0;
    snapshot.generatedStems.insert("vocals");
    // The 20 cents down are this note's only change, and they are enough for inspect to count it
    // as edited.
    snapshot.allStemsNotes.set(
        "vocals", notes(R"([{"start_time":0,"end_time":1,"actual_midi":60,"cents_shift":-20}])"));
    const QString stamp =
        QDateTime::currentDateTime().addSecs(-3600 * hoursAgo - 60).toString(Qt::ISODateWithMs);
    test::writeAll(path(name), QByteArray::fromStdString(encodeAutosave(snapshot, stamp.toStdString())));
    return path(name);
  }

  QTemporaryDir dir;
  test::CliProcess cli;
};

// Inspects one archive three times, as text, as JSON and with --check, so the three outputs can be
// held against the same known document.
TEST_F(InspectTest, AnArchiveIsDescribedAsTextAndJsonAndPassesTheCheck) {
  const QString archive = writeDuetArchive("duet.tsp");

  const test::CliRun text = cli.run({"inspect", archive});
  ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
  EXPECT_TRUE(text.out.contains("name:      Duet"));
  EXPECT_TRUE(text.out.contains("duration:  12.50 s"));
  // Of the three vocal notes, the shifted one and the muted one count as edited and the untouched
  // first one does not, which gives 2.
  EXPECT_TRUE(text.out.contains("vocals: 3 notes, 2 edited, X-Ray 3 points, audio 0.0 MB"))
      << text.out.toStdString();
  EXPECT_TRUE(text.out.contains("bass: 1 notes, 0 edited"));
  EXPECT_TRUE(text.out.contains("history:   2 undo, 0 redo"));

  const test::CliRun json = cli.run({"inspect", "--json", archive});
  ASSERT_EQ(json.exitCode, 0);
  const Json parsed = Json::parse(json.out.toStdString());
  EXPECT_EQ(parsed["kind"], "project_archive");
  EXPECT_EQ(parsed["song_duration"], 12.5);
  // Has to be an ASSERT, since the lines below index both stems.
  ASSERT_EQ(parsed["stems"].size(), 2u);
  EXPECT_EQ(parsed["stems"][0]["key"], "vocals");
  EXPECT_EQ(parsed["stems"][0]["notes"], 3);
  EXPECT_EQ(parsed["stems"][0]["edited_notes"], 2);
  EXPECT_EQ(parsed["stems"][0]["audio_bytes"], 3000);
  // Bass has no audio entry in the archive, and that is reported as null rather than as a size of
  // 0.
  EXPECT_TRUE(parsed["stems"][1]["audio_bytes"].is_null());
  EXPECT_EQ(parsed["history"]["undo"], 2);
  // A plain PCM WAV header takes 44 bytes, so anything larger means that samples were stored too.
  EXPECT_GT(parsed["original_audio_bytes"].get<int>(), 44);

  const test::CliRun check = cli.run({"inspect", "--check", archive});
  EXPECT_EQ(check.exitCode, 0);
  EXPECT_TRUE(check.err.isEmpty()) << check.err.toStdString();
  // Unpacking for the inspection leaves nothing behind.
  EXPECT_TRUE(test::folderEntries(cli.tmpFolder()).isEmpty())
      << test::folderEntries(cli.tmpFolder()).join(",").toStdString();
}

// What the workstation's loader says about an archive, numbers left out
// (a size bound depends on the free disk space at the moment).
QString loaderVerdict(const QString& archive, const QString& folder) {
  // The checks go from the outside in: file name, then archive, then document. The first that
  // fails gives the message, and an empty string means the archive was accepted. The suffix
  // comparison is case-sensitive.
  if (!archive.endsWith(".tsp")) return QString::fromUtf8(kNotAProjectArchiveMessage);
  const auto loaded = readProjectArchive(archive.toStdString(), {}, folder.toStdString());
  if (!loaded) return QString::fromUtf8(kUnreadableProjectPrefix) + QString::fromStdString(loaded.error());
  if (!loaded->document) return QString::fromUtf8(kMissingProjectDocumentMessage);
  return {};
}

// Both sides of a comparison must pass through this, because it also strips digits from the file
// paths. "over 500 MB" and "over 480 MB" both become "over  MB".
QString withoutNumbers(QString text) {
  return text.remove(QRegularExpression("[0-9]+"));
}

// Each crafted archive first goes through the loader inside the test process and then through the
// program. The expected text is therefore the loader's current message, and rewording it after the
// prefix does not break most cases.
TEST_F(InspectTest, CheckRefusesCraftedArchivesWithTheLoadersMessages) {
  const QByteArray document = R"({"project_name":"x"})";
  struct Case {
    const char* name;
    QString file;
    std::vector<test::CraftedEntry> entries;
    // Zero leaves the sizes in the archive as they were written. Another value is patched in after
    // the file exists.
    quint32 declaredSize = 0;
    // Only the beginning is fixed here. For most cases that is the common prefix, while "wrong
    // types" also pins the name of the offending field.
    const char* expectedStart;
  };
  const std::vector<Case> cases = {
      {"traversal",
       "t.tsp",
       {{"project.json", document}, {"../../evil.ogg", "x"}},
       0,
       "Failed to read project files: "},
      {"absolute",
       "a.tsp",
       {{"project.json", document}, {"/tmp/evil.ogg", "x"}},
       0,
       "Failed to read project files: "},
      {"bomb",
       "b.tsp",
       {{"project.json", document, true}, {"x.ogg", QByteArray(4096, '\0'), true}},
       0xFFFFFFF0u,
       "Failed to read project files: "},
      {"wrong types",
       "w.tsp",
       {{"project.json", R"({"song_duration": "long"})"}},
       0,
       "Failed to read project files: project \"song_duration\" must be a number"},
      {"no document",
       "n.tsp",
       {{"vocals.ogg", "x"}},
       0,
       "Invalid project format: missing JSON configuration."},
      {"not .tsp",
       "z.zip",
       {{"project.json", document}},
       0,
       "Invalid format: Please select a valid Tessaly (.tsp) project archive."},
  };
  QTemporaryDir loaderFolder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString archive = path(c.file);
    ASSERT_TRUE(test::writeCraftedZip(archive, c.entries));
    // Only the bomb case gets here: it declares 4,294,967,280 bytes, while x.ogg really holds
    // 4096.
    if (c.declaredSize) {
      ASSERT_TRUE(test::patchDeclaredSizes(archive, c.declaredSize));
    }
    const QString verdict = loaderVerdict(archive, loaderFolder.path());
    // Without this guard a loader that accepted the archive would leave an empty verdict to
    // compare with. A failure here ends the whole test, not just the current case.
    ASSERT_TRUE(verdict.startsWith(c.expectedStart)) << verdict.toStdString();

    const test::CliRun check = cli.run({"inspect", "--check", archive});
    EXPECT_EQ(check.exitCode, 1);
    // The program puts the path and a colon before the verdict. Trimming removes the line end it
    // prints after the message.
    EXPECT_EQ(withoutNumbers(check.err.trimmed()), withoutNumbers(archive + ": " + verdict))
        << check.err.toStdString();
    EXPECT_TRUE(check.out.isEmpty());
  }
  EXPECT_TRUE(test::folderEntries(cli.tmpFolder()).isEmpty());
  // This is where the "absolute" case would land if its entry name were used as a path.
  EXPECT_FALSE(QFile::exists("/tmp/evil.ogg"));
  // Not a ZIP at all, among good files: the others are still described.
  const QString good = writeDuetArchive("good.tsp");
  test::writeAll(path("junk.tsp"), "no archive here");
  // One bad file turns the exit code to 1 but does not stop the run: the good one is reported on
  // stdout and the bad one on stderr.
  const test::CliRun mixed = cli.run({"inspect", "--check", good, path("junk.tsp")});
  EXPECT_EQ(mixed.exitCode, 1);
  EXPECT_TRUE(mixed.out.contains(good + ": OK"));
  EXPECT_TRUE(mixed.err.startsWith(path("junk.tsp") + ": Failed to read project files: "))
      << mixed.err.toStdString();
}

TEST_F(InspectTest, AutosavesAreReadAsRecoveryReadsThemAndExpireAfterADay) {
  const QString fresh = writeAutosave("fresh.json", 3);
  const test::CliRun text = cli.run({"inspect", fresh});
  ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
  EXPECT_TRUE(text.out.contains("autosave"));
  EXPECT_TRUE(text.out.contains("name:      Morning take"));
  // The file is 3 h 1 min old, and the age is shown in whole hours.
  EXPECT_TRUE(text.out.contains("(3 h ago)")) << text.out.toStdString();
  EXPECT_TRUE(text.out.contains("task:      task-7"));
  EXPECT_TRUE(text.out.contains("vocals: 1 notes, 1 edited"));
  EXPECT_TRUE(text.out.contains("not kept in autosaves"));
  EXPECT_EQ(cli.run({"inspect", "--check", fresh}).exitCode, 0);

  // 24 h 59 min is still restored; 25 h is discarded.
  EXPECT_EQ(cli.run({"inspect", "--check", writeAutosave("day.json", 24)}).exitCode, 0);
  const QString old = writeAutosave("old.json", 25);
  // Expiry fails a run only with --check. The plain run below describes the same file, exits with
  // 0 and sets the expired flag instead.
  const test::CliRun expired = cli.run({"inspect", "--check", "--json", old});
  EXPECT_EQ(expired.exitCode, 1);
  EXPECT_TRUE(expired.err.contains("older than 24 hours")) << expired.err.toStdString();
  const test::CliRun described = cli.run({"inspect", "--json", old});
  ASSERT_EQ(described.exitCode, 0);
  EXPECT_EQ(Json::parse(described.out.toStdString())["autosave"]["expired"], true);

  // The timestamp is well formed, so it is the text in song_duration that makes the reading fail
  // and not the date.
  test::writeAll(path("broken.json"), R"({"timestamp":"2026-01-01T00:00:00.000","song_duration":"long"})");
  // The reader is called here directly to get its error text, which the program must repeat after
  // the path and the common prefix.
  const auto reading = readAutosaveFile(path("broken.json"), QDateTime::currentDateTime());
  ASSERT_FALSE(reading.ok());
  // No --check is given: a file that cannot be read at all fails even a plain inspect, unlike an
  // expired one.
  const test::CliRun broken = cli.run({"inspect", path("broken.json")});
  EXPECT_EQ(broken.exitCode, 1);
  EXPECT_EQ(broken.err.trimmed(), path("broken.json") + ": " + kAutosaveRestoreFailedPrefix +
                                      QString::fromStdString(reading.error()));
}

TEST_F(InspectTest, UsageErrorsExitWithTwoAndEveryCommandHasHelp) {
  for (const char* command : {"analyze", "export", "inspect"}) {
    SCOPED_TRACE(command);
    const test::CliRun help = cli.run({command, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith(QString("Usage: tessaly-cli ") + command)) << help.out.toStdString();
  }
  // The first entry is a run without arguments. In the last one both inputs have the base name
  // "take", so both would write o/take.mid and its companions.
  const std::vector<QStringList> mistakes = {{},
                                             {"frobnicate", "x"},
                                             {"inspect"},
                                             {"inspect", "--colour", "x.tsp"},
                                             {"analyze", "--jobs", "0", "a.wav"},
                                             {"analyze", "--jobs"},
                                             {"export", "--format", "ogg", "p.tsp"},
                                             {"inspect", "--json=yes", "x.tsp"},
                                             // Two inputs that would write the same outputs.
                                             {"analyze", "--out", "o", "x/take.wav", "y/take.flac"}};
  for (const QStringList& arguments : mistakes) {
    SCOPED_TRACE(arguments.join(' ').toStdString());
    const test::CliRun run = cli.run(arguments);
    // 2 is kept apart from 1, which the other tests expect when the command line is right but a
    // file fails.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_FALSE(run.err.isEmpty());
  }
}

}  // namespace
}  // namespace tessaly
