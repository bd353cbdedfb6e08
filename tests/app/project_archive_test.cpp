// Project archives and the stems archive against real files and real libzip.

#include <gtest/gtest.h>

#include "OfflineWorkspace.h"

#include <QCoroTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>

#include "GeneratedAudio.h"
#include "ScriptedDialogs.h"
#include "ZipFixtures.h"
#include "app/project/ProjectService.h"
#include "app/workspace/DawAudioController.h"
#include "app/workspace/TessalyDAWState.h"
#include "core/workspace/EditHistory.h"

namespace tessaly {
namespace {

// Saves sessions to real archives, loads them back and compares state, audio bytes, voices and the
// files left on disk. The fixture joins an offline engine, a workspace and a ProjectService, with
// scripted dialogs standing in for the user's choice of file. The service works in the "docs"
// folder, while the tests keep their inputs and archives in "files", so stray output in either
// place can be told apart. Beyond the round trip, the tests cover crafted archives, an archive
// held in memory, failed saves and the separate export of stems.
SharedBytes shared(const QByteArray& bytes) {
  return std::make_shared<const Bytes>(bytes.begin(), bytes.end());
}

// A file that is missing or can't be opened reads as empty, so comparing with non-empty bytes also
// proves that the file exists.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file is flushed and closed when `file` goes out of scope, so the bytes are on disk for
// whatever reads them next. A failed ASSERT leaves only this helper, and the calling test runs on.
void writeAll(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// The parse result is dereferenced unchecked, so the text must be a valid note array. Fields may
// be left out, as in [{"actual_midi": 50}].
NoteList notes(const char* json) {
  return *noteListFromJson(Json::parse(json));
}

class ProjectArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::startOfflineEngine(engine));
    ASSERT_TRUE(QDir(root.path()).mkpath("docs"));
    ASSERT_TRUE(QDir(root.path()).mkpath("files"));
    workspace = test::quietWorkspace(engine, docs());
    QObject::connect(workspace.get(), &TessalyDAWState::saveConfirmation,
                     [this](const QString& t, bool) { messages << t; });
    service = std::make_unique<ProjectService>(*workspace, dialogs);
  }
  void TearDown() override {
    // The service was built on the workspace and the workspace on the engine, so each goes before
    // what it uses.
    service.reset();
    workspace.reset();
    engine.deinit();
  }

  QString docs() const { return root.filePath("docs"); }
  QString files(const QString& name) const { return root.filePath("files/" + name); }
  TessalyDAWStateBase& s() { return workspace->base; }

  // A session with audio from a loaded file, cached stems (one with a
  // rendered version), a stem held only in memory, the drum bus, notes with
  // an edit in the history, mixer, markers and take-comparison fields.
  void prepareSession() {
    writeAll(files("vocals_cache.ogg"), vocals);
    writeAll(files("vocals_rendered_cache.ogg"), rendered);
    writeAll(files("drums_cache.ogg"), drums);
    s().originalMixBytes = shared(original);
    s().originalFileName = "take.wav";
    s().isOriginalMixAvailable = true;
    s().hasSession = true;
    s().cachedStemPaths.set("vocals", files("vocals_cache.ogg").toStdString());
    // The rendered version is cached under a key of its own but isn't added to generatedStems
    // below. It still has to get its own entry in the archive.
    s().cachedStemPaths.set("vocals_rendered", files("vocals_rendered_cache.ogg").toStdString());
    s().cachedStemPaths.set("drums", files("drums_cache.ogg").toStdString());
    // Bass has no cached file, so a save has to take its audio from memory.
    s().stemAudioBytes.set("bass", shared(bass));
    for (const char* stem : {"vocals", "bass", "drums"}) {
      s().generatedStems.insert(stem);
      s().targetStems.insert(stem);
    }
    s().allStemsNotes.set("vocals", notes(R"([{"start_time": 0.2, "end_time": 0.8, "actual_midi": 69}])"));
    s().allStemsNotes.set("bass", notes(R"([{"start_time": 0.0, "end_time": 1.0, "actual_midi": 40}])"));
    s().allStemsContinuousXray.set("vocals", ContourTrace{{0.25, 69.1}, {0.5, 68.9}});
    s().activeStem = "vocals";
    // The snapshot has to fall between the two note lists: it puts pitch 69 into the history, and
    // the next line makes 71 the current pitch. Undo after a load is then expected to bring 69
    // back.
    workspace->registerUndoSnapshot();
    s().allStemsNotes.set("vocals", notes(R"([{"start_time": 0.2, "end_time": 0.8, "actual_midi": 71}])"));
    s().getChannelState("vocals").volume = 0.4;
    s().getChannelState("bass").pan = -0.5;
    s().markers.push_back({"mk_1", 0.5, "Marker 3"});
    s().isDualContourActive = true;
    s().dualContour1 = Json::parse("[[0, 60]]");
    s().dualLabel1 = "Take A";
    s().songDuration = 1.5;
  }

  // Sets the answer of the save dialog first, then blocks until the save has ended.
  void saveAs(const QString& chosen) {
    dialogs.savePath = chosen;
    QCoro::waitFor(service->saveTessalyProjectAs());
  }
  void load(const QString& path) {
    // The third field, the file's bytes, stays empty here, so the archive is read from its path.
    dialogs.projectFile = PickedFile{QFileInfo(path).fileName(), path, {}};
    QCoro::waitFor(service->loadTessalyProject());
  }
  // Every file under the temporary root, relative to it.
  QStringList filesUnderRoot() const {
    // Hidden files are listed too, so a leftover temporary file can't go unnoticed. The iterator
    // gives no fixed order, hence the sort before lists are compared.
    QStringList out;
    QDirIterator it(root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(root.path()).relativeFilePath(it.next());
    out.sort();
    return out;
  }

  // Declared first and so destroyed last, after the members that may still use files in it.
  QTemporaryDir root;
  audio::AudioEngine engine;
  std::unique_ptr<TessalyDAWState> workspace;
  test::ScriptedDialogs dialogs;
  std::unique_ptr<ProjectService> service;
  QStringList messages;
  // Each recording has its own pitch, such as 440.0 for vocals and 493.9 for their rendered
  // version. Audio that comes back under the wrong key then fails the byte comparison.
  const QByteArray original = test::tonesWav(1.5, {{0.0, 1.5, 220.0}});
  const QByteArray vocals = test::tonesWav(1.0, {{0.2, 0.8, 440.0}});
  const QByteArray rendered = test::tonesWav(1.0, {{0.2, 0.8, 493.9}});
  const QByteArray drums = test::tonesWav(1.0, {{0.0, 1.0, 110.0}});
  const QByteArray bass = test::tonesWav(1.0, {{0.0, 1.0, 82.4}});
};

TEST_F(ProjectArchiveTest, SaveThenLoadRestoresTheSessionItsHistoryAndItsAudio) {
  prepareSession();
  // The chosen name ends in .zip, yet the archive is expected as song.tsp.
  saveAs(files("song.zip"));
  const QString archive = files("song.tsp");
  // value(0) gives an empty string when no message came, where an index would be out of range.
  ASSERT_EQ(messages.value(0), "Project saved successfully.");
  // The suggestion takes the base name of the loaded file, take.wav, with the project's suffix.
  EXPECT_EQ(dialogs.suggestedSaveName, "take.tsp");
  EXPECT_EQ(s().projectFilePath, archive.toStdString());
  EXPECT_EQ(s().projectName, "song");
  // The order is part of the check: the document, the original mix, the cached stems in the order
  // they were set, then the stem from memory. Only the document is deflated.
  EXPECT_EQ(test::zipEntries(archive),
            (QStringList{"project.json deflated", "original_audio.dat stored", "vocals.ogg stored",
                         "vocals_rendered.ogg stored", "drums.ogg stored", "bass.ogg stored"}));
  // The in-memory audio went through temporary files that are gone again.
  EXPECT_TRUE(QDir(docs()).entryList(QDir::Files | QDir::Hidden).isEmpty());

  // Something else is open when the archive comes back.
  s().allStemsNotes.set("vocals", notes(R"([{"actual_midi": 50}])"));
  // These leftovers of the open session, together with pitch 50 above and the stem below, must all
  // be gone after the load.
  s().taskId = "old-task";
  s().stemAudioBytes.set("other", shared(bass));
  messages.clear();
  load(archive);

  EXPECT_EQ(messages, QStringList{"Project fully restored from offline archive."});
  EXPECT_FALSE(s().isProcessing);
  EXPECT_EQ(s().statusMessage, "");
  EXPECT_FALSE(s().taskId.has_value());
  EXPECT_EQ(s().projectFilePath, archive.toStdString());
  // The project opens again under the name of its file.
  EXPECT_EQ(s().projectName, "song");
  // 71 is the edited pitch from the archive; 50 would mean the open session had survived.
  EXPECT_EQ(s().allStemsNotes.find("vocals")->at(0).actualMidi(), 71.0);
  EXPECT_EQ(*s().allStemsContinuousXray.find("vocals"), (ContourTrace{{0.25, 69.1}, {0.5, 68.9}}));
  EXPECT_EQ(s().mixerState.find("vocals")->volume, 0.4);
  EXPECT_EQ(s().mixerState.find("bass")->pan, -0.5);
  EXPECT_EQ(s().markers.back(), (TimelineMarker{"mk_1", 0.5, "Marker 3"}));
  EXPECT_TRUE(s().isDualContourActive);
  EXPECT_EQ(s().dualContour1, Json::parse("[[0, 60]]"));
  EXPECT_EQ(s().dualLabel1, "Take A");
  EXPECT_DOUBLE_EQ(s().songDuration, 1.5);

  // Audio bytes come back in the documents folder, each stem under its key.
  EXPECT_EQ(readAll(QString::fromStdString(s().originalMixLocalPath)), original);
  EXPECT_EQ(QFileInfo(QString::fromStdString(s().originalMixLocalPath)).fileName(),
            "cached_original_mix.dat");
  const struct {
    const char* key;
    const QByteArray& bytes;
  } stems[] = {{"vocals", vocals}, {"vocals_rendered", rendered}, {"drums", drums}, {"bass", bass}};
  for (const auto& stem : stems) {
    const std::string* path = s().cachedStemPaths.find(stem.key);
    ASSERT_NE(path, nullptr) << stem.key;
    // The path is built from the key, so "vocals_rendered" becomes imported_vocals_rendered.ogg in
    // the documents folder.
    EXPECT_EQ(*path, (docs() + "/imported_" + stem.key + ".ogg").toStdString());
    EXPECT_EQ(readAll(QString::fromStdString(*path)), stem.bytes) << stem.key;
  }
  EXPECT_FALSE(s().stemAudioBytes.contains("other"));

  // Voices: the original mix, every stem, the drum bus loaded but not active.
  EXPECT_TRUE(s().originalMixHandle.has_value());
  EXPECT_TRUE(s().activeSources.contains("original"));
  EXPECT_TRUE(s().activeSources.contains("vocals"));
  EXPECT_FALSE(s().activeSources.contains("drums"));
  for (const char* stem : {"vocals", "bass", "drums"}) EXPECT_TRUE(s().stemHandles.contains(stem)) << stem;
  // Four stem files give three tracks, because vocals_rendered has none of its own.
  std::vector<std::string> labels;
  for (const AudioChannel& track : s().channels) labels.push_back(track.label + "/" + track.baseType);
  EXPECT_EQ(labels, (std::vector<std::string>{"Vocals/vocals", "BASS/bass", "DRUMS/drums"}));

  // The history came along: the session is clean and undo reaches the
  // notes before the saved edit.
  EXPECT_TRUE(s().dirtyStems.empty());
  // A single undo must go from 71 back to 69, and it marks the stem dirty again.
  workspace->_undo();
  EXPECT_EQ(s().allStemsNotes.find("vocals")->at(0).actualMidi(), 69.0);
  EXPECT_TRUE(s().dirtyStems.contains("vocals"));
}

TEST_F(ProjectArchiveTest, TheDrumBusVoiceStaysSilentAfterALoad) {
  writeAll(files("drums_cache.ogg"), drums);
  // Drums are the only audio in this session, so any sound in the rendered block would have to
  // come from their voice.
  s().cachedStemPaths.set("drums", files("drums_cache.ogg").toStdString());
  s().generatedStems.insert("drums");
  const QString archive = files("drums.tsp");
  ASSERT_TRUE(QCoro::waitFor(service->packageProjectToPath(archive)).ok());
  load(archive);
  // Without a loaded voice the silence checked below would prove nothing.
  ASSERT_TRUE(s().stemHandles.contains("drums"));
  QCoro::waitFor(workspace->audio().playAllPlayers());
  // The drum tone starts at 0.0, so a voice that was playing would already be heard in this first
  // block.
  const auto out = engine.render(4096);
  ASSERT_TRUE(out.ok());
  double peak = 0;
  for (float v : *out) peak = std::max(peak, std::abs(static_cast<double>(v)));
  EXPECT_EQ(peak, 0.0);
}

TEST_F(ProjectArchiveTest, CraftedArchivesAreRefusedWithoutWritingOutsideTheDocumentsFolder) {
  UnpackLimits limits;
  // The limit is 1048576 bytes, low enough for the "bomb" row to pass it with 3145728 zero bytes.
  limits.maxTotalBytes = 1 << 20;
  service->setUnpackLimits(limits);
  // This document is valid by itself, so in the rows that use it the refusal must come from the
  // other entry or from the patched sizes.
  const QByteArray json = R"({"project_name": "crafted", "generated_stems": ["x"]})";
  const QByteArray audio = test::tonesWav(0.2, {{0.0, 0.2, 440.0}});
  const struct {
    const char* name;
    std::vector<test::CraftedEntry> entries;
    const char* message;
    quint32 declaredSize = 0;  // patched into the headers when set
  } cases[] = {
      {"parent",
       {{"project.json", json}, {"../x.ogg", audio}},
       "Failed to read project files: the archive entry \"../x.ogg\""},
      {"absolute",
       {{"project.json", json}, {root.filePath("y.ogg"), audio}},
       "Failed to read project files: "},
      {"backslash", {{"project.json", json}, {"..\\z.ogg", audio}}, "Failed to read project files: "},
      {"bomb",
       {{"project.json", json}, {"x.ogg", QByteArray(3 << 20, '\0'), true}},
       "Failed to read project files: the archive would unpack to more than"},
      {"declared",
       {{"project.json", json, true}, {"x.ogg", QByteArray(4096, '\0'), true}},
       "Failed to read project files: the archive would unpack to more than",
       0x7FFFFFF0u},
      {"lying",
       {{"project.json", json, true}, {"x.ogg", QByteArray(200000, '\0'), true}},
       "Failed to read project files: the entry x.ogg is larger than it declares",
       100u},
      {"no document", {{"x.ogg", audio}}, "Invalid project format: missing JSON configuration."},
      {"wrong types",
       {{"project.json", R"({"song_duration": "long"})"}, {"x.ogg", audio}},
       "Failed to read project files: project \"song_duration\" must be a number"},
  };
  // Taken before the first crafted archive is written, so each row can be compared with the same
  // starting point.
  const QStringList before = filesUnderRoot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString archive = files("crafted.tsp");
    ASSERT_TRUE(test::writeCraftedZip(archive, c.entries));
    // The two patched rows reach different checks. "declared" claims 2147483632 bytes for 4096
    // real ones, so the headers alone exceed the limit. "lying" claims 100 for 200000 real ones,
    // which fits the limit by either count and shows only against the declared size.
    if (c.declaredSize) {
      ASSERT_TRUE(test::patchDeclaredSizes(archive, c.declaredSize));
    }
    // Stands for a session that is already open. A refused load doesn't bring it back: the notes
    // are expected to be empty afterwards.
    s().allStemsNotes.set("old", notes("[{}]"));
    messages.clear();
    load(archive);
    ASSERT_EQ(messages.size(), 1);
    // Only the start is compared, since some rows give just the fixed part of the message.
    EXPECT_TRUE(messages[0].startsWith(c.message)) << messages[0].toStdString();
    EXPECT_FALSE(s().isProcessing);
    EXPECT_EQ(s().statusMessage, "");
    EXPECT_TRUE(s().allStemsNotes.empty());
    EXPECT_TRUE(s().cachedStemPaths.empty());
    EXPECT_FALSE(s().projectFilePath.has_value());
    // An entry written one level above the documents folder would appear here as x.ogg, and the
    // absolute path of the second row as y.ogg. The check also catches files unpacked before the
    // refusal and left behind.
    EXPECT_EQ(filesUnderRoot(), before + QStringList{"files/crafted.tsp"});
    // The next row expects the same starting list, so the archive has to go.
    QFile::remove(archive);
  }
  // The workspace is still usable: a sound archive loads.
  writeAll(files("x_cache.ogg"), audio);
  // The lowered limit still applies, and this short tone fits within it.
  s().cachedStemPaths.set("x", files("x_cache.ogg").toStdString());
  s().generatedStems.insert("x");
  ASSERT_TRUE(QCoro::waitFor(service->packageProjectToPath(files("good.tsp"))).ok());
  messages.clear();
  load(files("good.tsp"));
  EXPECT_EQ(messages, QStringList{"Project fully restored from offline archive."});
  EXPECT_TRUE(s().stemHandles.contains("x"));
}

TEST_F(ProjectArchiveTest, OtherFilesAreNotProjectsAndAnArchiveInMemoryStaysInMemory) {
  // No song.zip was ever written, so the refusal has to come from the name alone.
  dialogs.projectFile = PickedFile{"song.zip", files("song.zip"), {}};
  QCoro::waitFor(service->loadTessalyProject());
  EXPECT_EQ(messages, QStringList{"Invalid format: Please select a valid Tessaly (.tsp) project archive."});

  writeAll(files("x_cache.ogg"), vocals);
  s().cachedStemPaths.set("vocals", files("x_cache.ogg").toStdString());
  s().generatedStems.insert("vocals");
  s().originalMixBytes = shared(original);
  ASSERT_TRUE(QCoro::waitFor(service->packageProjectToPath(files("mem.tsp"))).ok());
  // The path is empty and the bytes are given instead. The upper-case suffix shows that the check
  // on the name ignores case.
  dialogs.projectFile = PickedFile{"mem.TSP", {}, readAll(files("mem.tsp"))};
  messages.clear();
  QCoro::waitFor(service->loadTessalyProject());
  EXPECT_EQ(messages, QStringList{"Project fully restored from offline archive."});
  // An archive without a path leaves no project file to save back to. Its stems go to
  // stemAudioBytes rather than cachedStemPaths, while the original mix is still written to the
  // documents folder.
  EXPECT_FALSE(s().projectFilePath.has_value());
  EXPECT_TRUE(s().cachedStemPaths.empty());
  // Must hold before the next check, which dereferences the result of find().
  ASSERT_TRUE(s().stemAudioBytes.contains("vocals"));
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(s().stemAudioBytes.find("vocals")->get()->data()),
                       static_cast<qsizetype>(s().stemAudioBytes.find("vocals")->get()->size())),
            vocals);
  EXPECT_EQ(readAll(docs() + "/cached_original_mix.dat"), original);
  EXPECT_TRUE(s().stemHandles.contains("vocals"));
}

TEST_F(ProjectArchiveTest, AFailedSaveLeavesThePreviousArchiveWhole) {
  prepareSession();
  saveAs(files("keep.tsp"));
  ASSERT_EQ(messages.value(0), "Project saved successfully.");
  // Kept so that the archive can be compared byte for byte after each failed save.
  const QByteArray saved = readAll(files("keep.tsp"));

  // The stem held in memory cannot reach the documents folder.
  ASSERT_TRUE(QDir(docs()).removeRecursively());
  // With a plain file where the folder was, nothing can be created under that path, and the bass
  // audio from memory needs a temporary file there.
  writeAll(docs(), "not a folder");
  // The new name would change the document, so an archive that had been replaced would differ from
  // the saved bytes.
  s().projectName = "changed";
  messages.clear();
  // Needs no dialog answer, because the earlier save left its path in projectFilePath.
  QCoro::waitFor(service->saveTessalyProject());
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].startsWith("Overwrite failed: ")) << messages[0].toStdString();
  EXPECT_EQ(readAll(files("keep.tsp")), saved);

  // A file that vanished before it could be packed.
  const auto missing = writeProjectArchive(files("keep.tsp").toStdString(), "{}",
                                           {{"vocals.ogg", files("gone.ogg").toStdString()}});
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(readAll(files("keep.tsp")), saved);
  // Hidden files count as well, so a half-written copy with "keep" in its name would make this
  // two.
  EXPECT_EQ(QDir(root.filePath("files")).entryList(QDir::Files | QDir::Hidden).filter("keep").size(), 1);
}

TEST_F(ProjectArchiveTest, TheStemsArchiveHoldsEveryCachedStemOrNothing) {
  // Nothing has been cached yet, so the export ends with a message and no archive.
  QCoro::waitFor(service->exportStemsAsZip());
  EXPECT_EQ(messages, QStringList{"No extracted audio stems available to export."});

  writeAll(files("v.ogg"), vocals);
  writeAll(files("d.ogg"), drums);
  s().cachedStemPaths.set("vocals", files("v.ogg").toStdString());
  s().cachedStemPaths.set("drums", files("d.ogg").toStdString());
  messages.clear();
  QCoro::waitFor(service->exportStemsAsZip());
  EXPECT_EQ(messages, QStringList{"All tracks exported successfully as unmixed multi-track stems."});
  EXPECT_EQ(dialogs.offered, (QStringList{"Tessaly_Session_stems", "zip", "application/zip"}));
  // The export hands its bytes to the dialog, so they are put into a file for the zip reader to
  // open.
  writeAll(files("stems.zip"), dialogs.savedBytes);
  // Stems are deflated here, while a project archive stores them as they are.
  EXPECT_EQ(test::zipEntries(files("stems.zip")), (QStringList{"Tessaly_Session_stem_vocals.ogg deflated",
                                                               "Tessaly_Session_stem_drums.ogg deflated"}));
  EXPECT_FALSE(s().isExporting);
  EXPECT_EQ(s().exportStatus, "");

  // The path stays in cachedStemPaths while its file is gone. One such stem fails the whole
  // export, and the vocals aren't offered alone.
  QFile::remove(files("d.ogg"));
  dialogs.offered.clear();
  messages.clear();
  QCoro::waitFor(service->exportStemsAsZip());
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].startsWith("Stem tree generation failed: ")) << messages[0].toStdString();
  EXPECT_TRUE(dialogs.offered.isEmpty());
  EXPECT_FALSE(s().isExporting);
}

TEST_F(ProjectArchiveTest, ASaveOrExportWithoutAStemsAudioNamesTheStemsLeftOut) {
  // "drums" has no audio anywhere; "bass" lost its cached file but is still
  // held in memory, so the project keeps it and the stems archive cannot.
  writeAll(files("v.ogg"), vocals);
  s().cachedStemPaths.set("vocals", files("v.ogg").toStdString());
  s().cachedStemPaths.set("bass", files("gone.ogg").toStdString());
  s().stemAudioBytes.set("bass", shared(bass));
  for (const char* stem : {"vocals", "bass", "drums"}) s().generatedStems.insert(stem);
  s().hasSession = true;
  saveAs(files("song.tsp"));
  EXPECT_EQ(messages, QStringList{"Project saved successfully. Left out (no audio available): drums."});
  EXPECT_EQ(test::zipEntries(files("song.tsp")),
            (QStringList{"project.json deflated", "vocals.ogg stored", "bass.ogg stored"}));

  // A path to a missing file would make the export fail, as in the test above. Without the path,
  // bass counts as a stem with no audio and is named in the message instead.
  s().cachedStemPaths.erase("bass");
  messages.clear();
  QCoro::waitFor(service->exportStemsAsZip());
  EXPECT_EQ(messages, QStringList{"Stems exported as unmixed multi-track stems. Left out (no audio "
                                  "available): bass, drums."});
}

}  // namespace
}  // namespace tessaly
