// Thin antialiased polylines drawn straight into pixels: the same stroke as
// Qt's round-capped pen, the tiled stroke against the buffered one with
// every kernel set, and the kept coverage buffer left clean.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <vector>

#include "QImageTarget.h"
#include "raster/ThinLineRaster.h"

namespace tessaly::raster {
namespace {

std::vector<Point> rasterPoints(const std::vector<QPointF>& points) {
  std::vector<Point> converted;
  for (const QPointF& p : points) converted.emplace_back(p.x(), p.y());
  return converted;
}

// The contours and the trace are stroked straight into the image: the same
// 2 px round-capped line as Qt's stroke, up to antialiasing at the joins,
// in each 32-bit format and through a translated, clipped target.
TEST(ThinLineRaster, MatchesQtsRoundCappedStroke) {
  const std::vector<QPointF> line = {{3.3, 4.0}, {9.0, 9.4}, {14.0, 4.5}, {30.0, 5.25}};
  const std::vector<Point> points = rasterPoints(line);
  const QColor colour = QColor::fromRgba(0x5964FFDA);
  for (QImage::Format format :
       {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied, QImage::Format_ARGB32}) {
    QImage byQt(40, 20, format), direct(40, 20, format);
    byQt.fill(QColor(40, 0, 0));
    direct.fill(QColor(40, 0, 0));
    {
      QPainter p(&byQt);
      p.translate(2, 1);
      p.setClipRect(QRect(0, 0, 20, 20));
      p.setRenderHint(QPainter::Antialiasing);
      QPen pen(colour, 2);
      pen.setCapStyle(Qt::RoundCap);
      p.setPen(pen);
      p.drawPolyline(line.data(), static_cast<int>(line.size()));
    }
    {
      ThinLineRaster raster(targetOn(direct, bestKernels(), QPoint(2, 1), QRect(0, 0, 20, 20)));
      raster.addPolyline(points.data(), static_cast<int>(points.size()), 2.0);
      raster.fill(qPremultiply(colour.rgba()));
    }
    long inkByQt = 0, inkDirect = 0;
    int differing = 0;  // only at the two joins (round here, bevelled by Qt)
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 40; ++x) {
        const int a = qGreen(byQt.pixel(x, y)), b = qGreen(direct.pixel(x, y));
        inkByQt += a;
        inkDirect += b;
        if (std::abs(a - b) > 12) ++differing;
      }
    EXPECT_GT(inkByQt, 0);
    EXPECT_NEAR(static_cast<double>(inkDirect), static_cast<double>(inkByQt), inkByQt * 0.03) << format;
    EXPECT_LE(differing, 4) << format;
    EXPECT_EQ(direct.pixel(30, 6), byQt.pixel(30, 6)) << "outside the clip " << format;
  }
}

// Contours are stroked at once through a tile of distances: every pixel
// within a level or two of the buffered stroke, whether the line is jagged
// (steep short segments), nearly flat, steps back, runs wider than 64
// columns, is cut by the clip's right edge, spreads too wide for a tile
// (handed to the buffered stroke), or ends on a narrow segment's odd row,
// in each 32-bit format, through a
// translated, clipped target, with each kernel set the processor runs.
TEST(ThinLineRaster, StrokeAtOnceMatchesTheBufferedStroke) {
  const std::vector<std::vector<Point>> lines = {
      {{1.2, 9.0}, {3.2, 2.5}, {5.2, 15.7}, {7.2, 4.1}, {9.2, 4.9}, {11.2, 17.0}, {13.2, 1.0}, {40.7, 12.3}},
      {{0.0, 8.3}, {12.5, 8.6}, {25.0, 8.1}, {37.5, 9.4}},
      {{4.0, 4.0}, {20.0, 12.0}, {12.0, 16.0}, {12.0, 16.0}, {30.0, 3.0}},
      {{-5.0, 2.0}, {290.0, 230.0}, {100.0, 236.0}},
      {{2.0, 40.0}, {60.0, 46.0}, {62.0, 34.0}, {150.0, 41.5}},
      {{268.3, 100.0}, {272.3, 92.0}, {276.3, 108.0}, {284.3, 96.0}},
      // Narrow segments over seven rows each, the ends at the lowest row.
      {{20.0, 11.5}, {21.5, 8.0}, {23.0, 11.5}, {24.5, 8.0}, {26.0, 11.5}, {27.5, 8.0}, {29.0, 11.5}},
  };
  const std::uint32_t colour = qPremultiply(0xB3FFFFFF);
  const QSize size(300, 240);
  const QRect clip(0, 1, 280, 236);           // in the painter's coordinates
  const int pastClip = 3 + clip.right() + 1;  // the image's first column right of the clip
  for (const KernelSet set : availableKernelSets()) {
    const Kernels& kernels = kernelsFor(set);
    const char* wide = kernelSetName(set);
    for (QImage::Format format :
         {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied, QImage::Format_ARGB32}) {
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& line = lines[i];
        QImage buffered(size, format), atOnce(size, format);
        buffered.fill(QColor(60, 20, 90, 200));
        atOnce.fill(QColor(60, 20, 90, 200));
        const QRgb background = atOnce.pixel(0, 0);
        const auto stroke = [&](QImage& image, bool tiled) {
          ThinLineRaster raster(targetOn(image, kernels, QPoint(3, 2), clip));
          if (tiled) {
            raster.strokePolyline(line.data(), static_cast<int>(line.size()), 2.0, colour);
          } else {
            raster.addPolyline(line.data(), static_cast<int>(line.size()), 2.0);
            raster.fill(colour);
          }
        };
        stroke(buffered, false);
        stroke(atOnce, true);
        int largestDifference = 0, inked = 0;
        for (int y = 0; y < size.height(); ++y)
          for (int x = 0; x < size.width(); ++x) {
            const QRgb a = buffered.pixel(x, y), b = atOnce.pixel(x, y);
            largestDifference =
                std::max({largestDifference, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                          std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
            if (a != background) ++inked;
          }
        EXPECT_GT(inked, 40) << format << " line " << i << " wide " << wide;
        EXPECT_LE(largestDifference, 2) << format << " line " << i << " wide " << wide;
        EXPECT_EQ(atOnce.pixel(290, 235), background) << "outside the clip " << format;
        int changedPastClip = 0;
        for (int y = 0; y < size.height(); ++y) changedPastClip += atOnce.pixel(pastClip, y) != background;
        EXPECT_EQ(changedPastClip, 0) << "right of the clip " << format << " line " << i << " wide " << wide;
      }
    }
  }
}

// The coverage bytes are kept from one raster to the next: a stroke added
// and never filled leaves nothing behind for the next raster, and a raster
// made while they are lent (alive beside another) draws the same.
TEST(ThinLineRaster, KeptCoverageStartsEveryRasterClean) {
  const std::vector<Point> line = {{2.0, 3.0}, {30.0, 14.5}};
  const std::vector<Point> dropped = {{1.0, 15.0}, {38.0, 2.0}};
  KeptCoverage kept;
  const auto stroke = [&](bool afterDropped, bool beside) {
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::black);
    const Target target = targetOn(image);
    if (afterDropped) {
      ThinLineRaster abandoned(target, &kept);
      abandoned.addPolyline(dropped.data(), static_cast<int>(dropped.size()), 2.0);
    }
    ThinLineRaster other(target, &kept);
    if (beside) other.addPolyline(dropped.data(), static_cast<int>(dropped.size()), 2.0);
    ThinLineRaster raster(target, &kept);
    raster.addPolyline(line.data(), static_cast<int>(line.size()), 2.0);
    raster.fill(0xFFFFFFFFu);
    return image;
  };
  const QImage clean = stroke(false, false);
  EXPECT_GT(qRed(clean.pixel(16, 9)), 100);
  EXPECT_TRUE(stroke(true, false) == clean);
  EXPECT_TRUE(stroke(false, true) == clean);
  EXPECT_TRUE(stroke(false, false) == clean);
}

}  // namespace
}  // namespace tessaly::raster
