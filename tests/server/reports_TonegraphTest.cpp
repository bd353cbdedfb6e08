// /generate-tonegraph on the real server: the SVG parses and renders (Qt
// Svg), with each note's bar where its time and pitch say in its deviation
// colour, its contour as a line, and only the visible range when asked.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDebug>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

#include "core/pitch/PitchLabels.h"
#include "reports_Fixture.h"
#include "server/reports/Tonegraph.h"

namespace tessaly::server::test {
namespace {

// In tune on C4, 30 cents sharp of E4 (with a contour 30 cents up), and G4
// shifted up to A4 and 15 cents more; a deleted note in between.
tessaly::Json takeNotes() {
  return tessaly::Json::parse(R"([
    {"start_time": 0.5, "end_time": 1.5, "actual_midi": 60.0, "is_poly": false},
    {"start_time": 2.0, "end_time": 3.0, "actual_midi": 64.3, "contour": [30, 30, 30, 30, 30], "is_poly": false},
    {"start_time": 3.5, "end_time": 4.5, "actual_midi": 67.0, "semitone_shift": 2, "cents_shift": 15},
    {"start_time": 1.6, "end_time": 1.9, "actual_midi": 72.0, "isDeleted": true}
  ])");
}

// What Qt said while it read and drew the SVG (it warns about what it cannot draw).
std::vector<std::string>* qtWarnings = nullptr;
void collectQtWarnings(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (qtWarnings && type != QtDebugMsg && type != QtInfoMsg) qtWarnings->push_back(message.toStdString());
}

bool near(QRgb pixel, std::uint32_t argb, int tolerance = 24) {
  return std::abs(qRed(pixel) - int((argb >> 16) & 0xFF)) <= tolerance &&
         std::abs(qGreen(pixel) - int((argb >> 8) & 0xFF)) <= tolerance &&
         std::abs(qBlue(pixel) - int(argb & 0xFF)) <= tolerance;
}

bool anyPixelNear(const QImage& image, std::uint32_t argb) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (near(image.pixel(x, y), argb, 8)) return true;
  return false;
}

class TonegraphTest : public ReportFixture {
 protected:
  Reply tonegraph(const std::string& taskId, const std::string& fullSong, const std::string& start,
                  const std::string& end, const std::string& notes = takeNotes().dump()) {
    return postForm("/generate-tonegraph", {{"task_id", taskId, "", ""},
                                            {"notes_manifest", notes, "", ""},
                                            {"full_song", fullSong, "", ""},
                                            {"visible_start", start, "", ""},
                                            {"visible_end", end, "", ""},
                                            {"song_duration", "5.0", "", ""}});
  }
  // The graph rendered by Qt Svg at its own size; checks it is the page the layout describes.
  QImage render(const Reply& reply, const reports::PitchGraphLayout& layout) {
    EXPECT_EQ(reply.status, 200) << reply.text;
    EXPECT_EQ(reply.body["status"], "success");
    if (!reply.body["svg_b64"].is_string()) return {};
    const std::string svg = decodeBase64(reply.body["svg_b64"]);
    std::vector<std::string> warnings;
    qtWarnings = &warnings;
    const QtMessageHandler previous = qInstallMessageHandler(collectQtWarnings);
    QSvgRenderer renderer(QByteArray::fromStdString(svg));
    EXPECT_TRUE(renderer.isValid()) << svg.substr(0, 200);
    EXPECT_EQ(renderer.defaultSize(), QSize(int(std::lround(reports::tonegraphPageWidth(layout))),
                                            int(std::lround(reports::tonegraphPageHeight(layout)))));
    QImage image(renderer.defaultSize(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    qInstallMessageHandler(previous);
    qtWarnings = nullptr;
    EXPECT_TRUE(warnings.empty()) << "Qt Svg: " << warnings.front();
    return image;
  }
  // The pixel inside a note's bar, below the middle where a contour would run.
  static QRgb barPixel(const QImage& image, const reports::PitchGraphLayout& layout, double seconds,
                       int row) {
    return image.pixel(int(layout.xOf(seconds)), int(layout.yOf(row) + layout.rowHeight() * 0.25));
  }
};

TEST_F(TonegraphTest, NotesAreDrawnWhereTheirTimesAndPitchesSay) {
  const std::string taskId = openVocalsTask();
  ASSERT_FALSE(taskId.empty());
  const auto notes = noteListFromJson(takeNotes());
  ASSERT_TRUE(notes);
  const auto layout = reports::tonegraphLayout(*notes, {0.0, 5.0});
  const QImage image = render(tonegraph(taskId, "true", "1.8", "3.2"), layout);
  ASSERT_FALSE(image.isNull());

  EXPECT_TRUE(near(barPixel(image, layout, 1.0, 60), kInTuneColor));
  EXPECT_TRUE(near(barPixel(image, layout, 2.5, 64), kOffPitchColor));
  EXPECT_TRUE(near(barPixel(image, layout, 4.0, 69), kSlightlyOffColor));
  // Nothing on those rows before, between or after the notes, nor where the deleted note was.
  for (const auto& [seconds, row] :
       {std::pair{0.3, 60}, {1.7, 60}, {1.75, 72}, {3.2, 64}, {4.7, 69}, {4.0, 67}}) {
    const QRgb pixel = barPixel(image, layout, seconds, row);
    EXPECT_FALSE(near(pixel, kInTuneColor) || near(pixel, kOffPitchColor) || near(pixel, kSlightlyOffColor))
        << seconds << " s, row " << row;
  }
  // The sharp note's contour runs 30 cents above its semitone.
  EXPECT_TRUE(near(image.pixel(int(layout.xOf(2.5)), int(std::lround(layout.yOf(64.3)))), 0xFFFFFFFF, 60));
}

TEST_F(TonegraphTest, TheVisibleRegionShowsOnlyItsTime) {
  const auto notes = noteListFromJson(takeNotes());
  ASSERT_TRUE(notes);
  const auto layout = reports::tonegraphLayout(*notes, {1.8, 3.2});
  const QImage image = render(tonegraph("offline_session", "false", "1.8", "3.2"), layout);
  ASSERT_FALSE(image.isNull());
  EXPECT_TRUE(near(barPixel(image, layout, 2.1, 64), kOffPitchColor));
  EXPECT_TRUE(near(barPixel(image, layout, 2.9, 64), kOffPitchColor));
  EXPECT_FALSE(anyPixelNear(image, kInTuneColor)) << "the C4 note lies before the region";
  EXPECT_FALSE(anyPixelNear(image, kSlightlyOffColor)) << "the A4 note lies after the region";
}

TEST_F(TonegraphTest, BadRequestsAreRefusedWithAReason) {
  struct Case {
    const char* what;
    std::string task, fullSong, start, end, notes;
    int status;
  } cases[] = {
      {"unknown task", "AAAAAAAAAAAAAAAAAAAAAAAA", "true", "0.0", "5.0", takeNotes().dump(), 404},
      {"notes not a list", "offline_session", "true", "0.0", "5.0", "{}", 400},
      {"region ends before it starts", "offline_session", "false", "3.0", "2.0", takeNotes().dump(), 400},
      {"region start not a number", "offline_session", "false", "soon", "2.0", takeNotes().dump(), 400},
  };
  for (const Case& c : cases) {
    const Reply reply = tonegraph(c.task, c.fullSong, c.start, c.end, c.notes);
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.text;
    EXPECT_TRUE(reply.body.is_object() && reply.body["detail"].is_string()) << c.what << ": " << reply.text;
  }
}

}  // namespace
}  // namespace tessaly::server::test
