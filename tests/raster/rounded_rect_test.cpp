// Rounded rectangles (note bodies) drawn straight into pixels: every kernel
// set draws what the four-lane one does, within a level, at the image's and
// the clip's edges and for bodies of many sizes, radii and sub-pixel
// positions; nothing lands outside the clip. (The bodies against Qt's own
// rounded rectangles are checked where the piano roll draws them.) Also the
// premultiplying arithmetic against Qt's.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <vector>

#include "QImageTarget.h"
#include "raster/Blend.h"

namespace tessaly::raster {
namespace {

RectF rectOf(const QRectF& rect) {
  return {rect.x(), rect.y(), rect.width(), rect.height()};
}

// The largest difference of a colour channel between two images inside `area`.
int largestChannelDifference(const QImage& a, const QImage& b, const QRect& area) {
  int largest = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q))});
    }
  return largest;
}

TEST(RoundedRect, EveryKernelSetDrawsTheSameBodies) {
  const std::vector<KernelSet>& kSets = availableKernelSets();
  // Bodies cut by the image's edges and by a clip (the kernels' groups of
  // eight or sixteen pixels meet the end of the rows there), and one wide
  // enough for whole groups of constant coverage: every set of kernels draws
  // alike, and nothing lands outside the clip.
  const QRect clip(0, 0, 58, 24);
  for (const QRectF body : {QRectF(-3.3, 2.2, 30, 14), QRectF(40.6, 5.7, 30, 14),
                            QRectF(10.25, -2.5, 12, 5.6), QRectF(-20.4, 3.3, 75, 14)}) {
    std::vector<QImage> byKernel;
    for (const KernelSet set : kSets) {
      SCOPED_TRACE(kernelSetName(set));
      QImage image(62, 24, QImage::Format_RGB32);
      image.fill(QColor(30, 30, 40));
      EXPECT_TRUE(targetOn(image, kernelsFor(set), QPoint(), clip)
                      .fillRoundedRect(rectOf(body), 4, qPremultiply(qRgba(255, 120, 40, 102))));
      for (int y = 0; y < image.height(); ++y)
        for (int x = clip.right() + 1; x < image.width(); ++x)
          ASSERT_EQ(image.pixel(x, y), QColor(30, 30, 40).rgb()) << body.x() << " " << x << "," << y;
      const QPoint centre = body.center().toPoint();
      EXPECT_NE(image.pixel(std::clamp(centre.x(), 0, 57), std::clamp(centre.y(), 0, 23)),
                QColor(30, 30, 40).rgb());
      byKernel.push_back(image);
    }
    for (std::size_t i = 1; i < byKernel.size(); ++i)
      EXPECT_LE(largestChannelDifference(byKernel[0], byKernel[i], clip), 1)
          << body.x() << " " << kernelSetName(kSets[i]);
  }
  // Bodies of many sizes, radii and sub-pixel positions, some cut by the clip
  // or the image: the sixteen-wide kernel's row layouts (both ends' arcs in
  // one group or not, constant groups or none) against the narrower kernels,
  // over the whole image (so nothing may land outside the clip either).
  std::uint32_t seed = 12345;
  const auto uniform = [&seed](double from, double to) {
    seed = seed * 1664525u + 1013904223u;
    return from + (to - from) * static_cast<double>(seed >> 8) / static_cast<double>(1u << 24);
  };
  for (int i = 0; i < 80; ++i) {
    const QRectF body(uniform(-10, 50), uniform(-6, 18), uniform(1.5, 80), uniform(1.5, 24));
    const double radius = uniform(0.5, 12);
    std::vector<QImage> byKernel;
    for (const KernelSet set : kSets) {
      QImage image(62, 24, QImage::Format_RGB32);
      image.fill(QColor(30, 30, 40));
      targetOn(image, kernelsFor(set), QPoint(), clip)
          .fillRoundedRect(rectOf(body), radius, qPremultiply(qRgba(40, 200, 255, 180)));
      byKernel.push_back(image);
    }
    for (std::size_t k = 1; k < byKernel.size(); ++k)
      EXPECT_LE(largestChannelDifference(byKernel[0], byKernel[k], byKernel[0].rect()), 1)
          << i << " " << kernelSetName(kSets[k]);
  }
}

// Straight-alpha targets blend through premultiplying and back: the very
// arithmetic of Qt's qPremultiply() and qUnpremultiply(), for every alpha.
TEST(Blend, PremultiplyingMatchesQt) {
  int differing = 0;
  for (std::uint32_t alpha = 0; alpha < 256; ++alpha)
    for (std::uint32_t channel = 0; channel < 256; ++channel) {
      const std::uint32_t straight = (alpha << 24) | (channel << 16) | ((255 - channel) << 8) | (channel / 3);
      differing += premultiply(straight) != qPremultiply(straight);
      const std::uint32_t kept = std::min(channel, alpha);
      const std::uint32_t premultiplied = (alpha << 24) | (kept << 16) | ((alpha - kept) << 8) | (kept / 2);
      differing += unpremultiply(premultiplied) != qUnpremultiply(premultiplied);
    }
  EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace tessaly::raster
