#include "ui/timeline/ThinLineRaster.h"

#include <emmintrin.h>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "ui/timeline/CoverageSimd.h"
#include "ui/timeline/PixelBlend.h"

namespace tessaly {

std::optional<ThinLineRaster> ThinLineRaster::forPainter(QPainter& painter) {
  const std::optional<RasterTarget> target = RasterTarget::forPainter(painter);
  if (!target) return std::nullopt;
  return ThinLineRaster(*target);
}

ThinLineRaster::ThinLineRaster(const RasterTarget& target)
    : target_(target),
      offset_(target.offset()),
      clip_(target.clip()),
      // Four bytes over: four pixels are read and written at a time.
      coverage_(static_cast<std::size_t>(std::max(0, clip_.width()) * std::max(0, clip_.height())) + 4),
      rowLeft_(static_cast<std::size_t>(std::max(0, clip_.height())), INT_MAX),
      rowRight_(static_cast<std::size_t>(std::max(0, clip_.height())), INT_MIN),
      firstRow_(INT_MAX),
      lastRow_(INT_MIN) {}

void ThinLineRaster::addPolyline(const QPointF* points, int count, double width) {
  // A lone point is only a move of the pen: nothing is drawn, as in a path.
  if (count < 2 || clip_.isEmpty() || width <= 0) return;
  // Each pixel gets clamp(radius + 0.5 − distance, 0, 1): the area a
  // box-filtered edge covers. The distance to a segment is the distance to
  // its line where the pixel's centre projects inside it (the band), else
  // the distance to the nearer end (the discs).
  const auto reach = static_cast<float>(width / 2.0 + 0.5);
  for (int i = 0; i < count; ++i) {
    addDisc(points[i] + offset_, reach);
    if (i > 0) addBand(points[i - 1] + offset_, points[i] + offset_, reach);
  }
}

void ThinLineRaster::touch(int y, int left, int right) {
  const auto row = static_cast<std::size_t>(y - clip_.top());
  rowLeft_[row] = std::min(rowLeft_[row], left);
  rowRight_[row] = std::max(rowRight_[row], right);
  firstRow_ = std::min(firstRow_, y - clip_.top());
  lastRow_ = std::max(lastRow_, y - clip_.top());
}

namespace {

// floor and ceil of values well inside the int range, without a libm call.
inline int floorToInt(float v) {
  const int i = static_cast<int>(v);
  return i - (v < static_cast<float>(i) ? 1 : 0);
}
inline int ceilToInt(float v) {
  const int i = static_cast<int>(v);
  return i + (v > static_cast<float>(i) ? 1 : 0);
}

}  // namespace

// Row by row, like a convex polygon: the pixels whose centres lie within
// reach of the segment's line and project inside it. Both limits move by a
// constant per row, and so does the distance along a row.
// Single precision is ample at pixel scale and halves the work.
void ThinLineRaster::addBand(QPointF a, QPointF b, float reach) {
  const auto ax = static_cast<float>(a.x()), ay = static_cast<float>(a.y());
  const auto dx = static_cast<float>(b.x() - a.x()), dy = static_cast<float>(b.y() - a.y());
  const float length = std::sqrt(dx * dx + dy * dy);
  if (length < 1e-4f) return;  // the discs at its ends are all there is of it
  const float ux = dx / length, uy = dy / length;
  constexpr float kFlat = 1e-6f, kFar = 1e6f;
  const bool crossesRows = std::abs(uy) > kFlat;     // not horizontal
  const bool crossesColumns = std::abs(ux) > kFlat;  // not vertical
  // For a pixel centre (px, py) relative to a: across d = py·ux − px·uy,
  // along s = px·ux + py·uy. |d| < reach ⟺ px within acrossHalf of py·acrossSlope;
  // 0 ≤ s ≤ length ⟺ px in py·alongSlope + [alongLow, alongHigh].
  const float acrossSlope = crossesRows ? ux / uy : 0.0f;
  const float acrossHalf = crossesRows ? std::abs(reach / uy) : kFar;
  const float alongSlope = crossesColumns ? -uy / ux : 0.0f;
  const float alongLow = crossesColumns ? std::min(0.0f, length / ux) : -kFar;
  const float alongHigh = crossesColumns ? std::max(0.0f, length / ux) : kFar;
  // The band reaches reach·|ux| above and below the segment: the rows whose centres lie in that.
  const float minY = std::min(ay, ay + dy), maxY = std::max(ay, ay + dy);
  const float overhang = reach * std::abs(ux);
  int top = ceilToInt(std::max(minY - overhang - 0.5f, -kFar));
  int bottom = floorToInt(std::min(maxY + overhang - 0.5f, kFar));
  top = std::max(top, clip_.top());
  bottom = std::min(bottom, clip_.bottom());
  if (top > bottom) return;
  const auto clipLeft = static_cast<float>(clip_.left()), clipRight = static_cast<float>(clip_.right());
  const float columnOrigin = ax - 0.5f;  // pixel x whose centre is at px = 0
  const __m128 laneSteps = _mm_mul_ps(_mm_set_ps(3, 2, 1, 0), _mm_set1_ps(uy));
  const __m128 fourSteps = _mm_set1_ps(4 * uy);
  bool touched = false;
  for (int y = top; y <= bottom; ++y) {
    const float py = static_cast<float>(y) + 0.5f - ay;
    const float acrossCentre = py * acrossSlope, alongCentre = py * alongSlope;
    const float from = std::max(acrossCentre - acrossHalf, alongCentre + alongLow);
    const float to = std::min(acrossCentre + acrossHalf, alongCentre + alongHigh);
    const int left = ceilToInt(std::max(columnOrigin + from, clipLeft));
    const int right = floorToInt(std::min(columnOrigin + to, clipRight));
    if (left > right) continue;
    std::uint8_t* cover = coverageRow(y);
    // Four pixels at a time; lanes past `right` are masked to no coverage.
    __m128 d = _mm_sub_ps(_mm_set1_ps(py * ux - (static_cast<float>(left) - columnOrigin) * uy), laneSteps);
    for (int x = left; x <= right; x += 4, d = _mm_sub_ps(d, fourSteps))
      coverage::mergeMax(cover + x, coverage::bytesFromDistances(d, reach, right - x + 1));
    auto& rowLeft = rowLeft_[static_cast<std::size_t>(y - clip_.top())];
    auto& rowRight = rowRight_[static_cast<std::size_t>(y - clip_.top())];
    rowLeft = std::min(rowLeft, left);
    rowRight = std::max(rowRight, right);
    touched = true;
  }
  if (touched) {
    firstRow_ = std::min(firstRow_, top - clip_.top());
    lastRow_ = std::max(lastRow_, bottom - clip_.top());
  }
}

void ThinLineRaster::addDisc(QPointF centre, float reach) {
  const auto cx = static_cast<float>(centre.x()), cy = static_cast<float>(centre.y());
  constexpr float kFar = 1e6f;
  const int left = std::max(clip_.left(), ceilToInt(std::max(cx - reach - 0.5f, -kFar)));
  const int right = std::min(clip_.right(), floorToInt(std::min(cx + reach - 0.5f, kFar)));
  const int top = std::max(clip_.top(), ceilToInt(std::max(cy - reach - 0.5f, -kFar)));
  const int bottom = std::min(clip_.bottom(), floorToInt(std::min(cy + reach - 0.5f, kFar)));
  if (left > right || top > bottom) return;
  const __m128 firstPx =
      _mm_sub_ps(_mm_set_ps(3.5f, 2.5f, 1.5f, 0.5f), _mm_set1_ps(cx - static_cast<float>(left)));
  const __m128 firstPxSquared = _mm_mul_ps(firstPx, firstPx);
  for (int y = top; y <= bottom; ++y) {
    const float py = static_cast<float>(y) + 0.5f - cy;
    // A disc is at most four pixels across (reach ≤ 1.5 for the lines drawn here; wider ones loop).
    std::uint8_t* cover = coverageRow(y);
    __m128 px = firstPx, pxSquared = firstPxSquared;
    for (int x = left; x <= right; x += 4) {
      const __m128 distance = _mm_sqrt_ps(_mm_add_ps(pxSquared, _mm_set1_ps(py * py)));
      coverage::mergeMax(cover + x, coverage::bytesFromDistances(distance, reach, right - x + 1));
      px = _mm_add_ps(px, _mm_set1_ps(4.0f));
      pxSquared = _mm_mul_ps(px, px);
    }
    touch(y, left, right);
  }
}

void ThinLineRaster::fill(const QColor& color) {
  if (firstRow_ > lastRow_) return;
  const std::uint32_t source = qPremultiply(color.rgba());
  fillRows(source);
  firstRow_ = INT_MAX;
  lastRow_ = INT_MIN;
}

void ThinLineRaster::fillRows(std::uint32_t source) {
  for (int row = firstRow_; row <= lastRow_; ++row) {
    const int right = rowRight_[static_cast<std::size_t>(row)];
    int x = rowLeft_[static_cast<std::size_t>(row)];
    if (x > right) continue;
    const int y = row + clip_.top();
    std::uint32_t* pixels = target_.row(y);
    std::uint8_t* cover = coverageRow(y);
    // Between the strokes of a row lie runs of untouched pixels: skip them eight at a time.
    while (x <= right) {
      const int runEnd = std::min(right + 1, x + 32);
      int from = x;
      while (from + 8 <= runEnd) {
        std::uint64_t eight;
        std::memcpy(&eight, cover + from, sizeof eight);
        if (eight != 0) break;
        from += 8;
      }
      if (from < runEnd) target_.blendCoverage(pixels + from, cover + from, runEnd - from, source);
      x = runEnd;
    }
    rowLeft_[static_cast<std::size_t>(row)] = INT_MAX;
    rowRight_[static_cast<std::size_t>(row)] = INT_MIN;
  }
}

}  // namespace tessaly

namespace tessaly {

void ThinLineRaster::strokeGraph(const QPointF* points, int count, double width, const QColor& color) {
  if (count < 2 || clip_.isEmpty() || width <= 0) return;
  // A column measures at most kColumnSegments segments: denser points also
  // take the buffered path.
  const double span = width + 1.0;  // a column's centre reaches this far across
  for (int i = 1; i < count; ++i) {
    const bool crowded =
        i >= kColumnSegments - 1 && points[i].x() - points[i - kColumnSegments + 1].x() <= span;
    if (!(points[i].x() > points[i - 1].x()) || crowded) {
      addPolyline(points, count, width);
      fill(color);
      return;
    }
  }
  const std::uint32_t source = qPremultiply(color.rgba());
  if (source == 0) return;
  const auto segments = static_cast<std::size_t>(count - 1);
  for (auto* v :
       {&segmentX_, &segmentY_, &segmentDx_, &segmentDy_, &segmentInverseDx_, &segmentInverseSquare_})
    v->resize(segments);
  for (std::size_t k = 0; k < segments; ++k) {
    const QPointF a = points[k] + offset_;
    const QPointF extent = points[k + 1] - points[k];
    segmentX_[k] = static_cast<float>(a.x());
    segmentY_[k] = static_cast<float>(a.y());
    segmentDx_[k] = static_cast<float>(extent.x());
    segmentDy_[k] = static_cast<float>(extent.y());
    segmentInverseDx_[k] = 1.0f / segmentDx_[k];
    const float squared = segmentDx_[k] * segmentDx_[k] + segmentDy_[k] * segmentDy_[k];
    segmentInverseSquare_[k] = squared > 0 ? 1.0f / squared : 0.0f;
  }
  const auto reach = static_cast<float>(width / 2.0 + 0.5);
  const float startX = segmentX_.front(), endX = segmentX_.back() + segmentDx_.back();
  constexpr float kFar = 1e6f;
  const int firstColumn = std::max(clip_.left(), ceilToInt(std::max(startX - reach - 0.5f, -kFar)));
  const int lastColumn = std::min(clip_.right(), floorToInt(std::min(endX + reach - 0.5f, kFar)));
  // The segments within reach of a column's centres: those ending right of
  // its left reach and starting left of its right reach; both move right.
  int first = 0, last = 0;
  const int lastSegment = static_cast<int>(segments) - 1;
  for (int column = firstColumn; column <= lastColumn; ++column) {
    const float centre = static_cast<float>(column) + 0.5f;
    while (first < lastSegment && segmentX_[first] + segmentDx_[first] < centre - reach) ++first;
    last = std::max(last, first);
    while (last < lastSegment && segmentX_[last + 1] <= centre + reach) ++last;
    strokeColumn(column, first, last, reach, source);
  }
}

// One pixel column of strokeGraph(): the rows the segments first..last reach
// there, four at a time, each covered by its distance to the nearest of them.
// Each segment is measured only against the rows within reach of its part
// near the column.
void ThinLineRaster::strokeColumn(int column, int firstSegment, int lastSegment, float reach,
                                  std::uint32_t source) {
  const float centre = static_cast<float>(column) + 0.5f;
  float rowsFrom[kColumnSegments], rowsTo[kColumnSegments];  // each segment's reach in rows here
  float low = 1e30f, high = -1e30f;
  for (int k = firstSegment; k <= lastSegment; ++k) {
    const float from = std::max(0.0f, (centre - reach - segmentX_[k]) * segmentInverseDx_[k]);
    const float to = std::min(1.0f, (centre + reach - segmentX_[k]) * segmentInverseDx_[k]);
    const float y0 = segmentY_[k] + from * segmentDy_[k], y1 = segmentY_[k] + to * segmentDy_[k];
    const bool near = from <= to;
    rowsFrom[k - firstSegment] = near ? std::min(y0, y1) - reach - 0.5f : 1e30f;
    rowsTo[k - firstSegment] = near ? std::max(y0, y1) + reach - 0.5f : -1e30f;
    low = std::min(low, rowsFrom[k - firstSegment]);
    high = std::max(high, rowsTo[k - firstSegment]);
  }
  if (low > high) return;
  constexpr float kFar = 1e6f;
  const int top = std::max(clip_.top(), ceilToInt(std::max(low, -kFar)));
  const int bottom = std::min(clip_.bottom(), floorToInt(std::min(high, kFar)));
  if (top > bottom) return;
  const int groups = (bottom - top) / 4 + 1;
  if (nearest_.size() < static_cast<std::size_t>(4 * groups))
    nearest_.resize(static_cast<std::size_t>(4 * groups));
  std::fill_n(nearest_.begin(), 4 * groups, 1e30f);
  float* nearest = nearest_.data();

  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), four = _mm_set1_ps(4.0f);
  for (int k = firstSegment; k <= lastSegment; ++k) {
    const int firstGroup = std::max(0, (ceilToInt(std::max(rowsFrom[k - firstSegment], -kFar)) - top) / 4);
    const int lastGroup =
        std::min(groups - 1, (floorToInt(std::min(rowsTo[k - firstSegment], kFar)) - top) / 4);
    if (firstGroup > lastGroup) continue;
    const float dxs = segmentDx_[k], dys = segmentDy_[k], inverse = segmentInverseSquare_[k];
    const __m128 dx = _mm_set1_ps(dxs), dy = _mm_set1_ps(dys);
    const __m128 rx = _mm_set1_ps(centre - segmentX_[k]);
    // Across the rows, the offset from the segment's start and the position along it.
    __m128 ry = _mm_add_ps(_mm_set1_ps(static_cast<float>(top + 4 * firstGroup) - segmentY_[k]),
                           _mm_set_ps(3.5f, 2.5f, 1.5f, 0.5f));
    __m128 t = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(rx, dx), _mm_mul_ps(ry, dy)), _mm_set1_ps(inverse));
    const __m128 tStep = _mm_set1_ps(4.0f * dys * inverse);
    for (int g = firstGroup; g <= lastGroup; ++g) {
      const __m128 along = _mm_min_ps(_mm_max_ps(t, zero), one);
      const __m128 ex = _mm_sub_ps(rx, _mm_mul_ps(along, dx)), ey = _mm_sub_ps(ry, _mm_mul_ps(along, dy));
      const __m128 squared = _mm_add_ps(_mm_mul_ps(ex, ex), _mm_mul_ps(ey, ey));
      _mm_storeu_ps(nearest + 4 * g, _mm_min_ps(_mm_loadu_ps(nearest + 4 * g), squared));
      t = _mm_add_ps(t, tStep);
      ry = _mm_add_ps(ry, four);
    }
  }

  const bool premultiplied = target_.format() != QImage::Format_ARGB32;
  const __m128i opaque =
      _mm_set1_epi32(target_.format() == QImage::Format_RGB32 ? static_cast<int>(0xff000000u) : 0);
  const __m128i wideSource = coverage::widenSource(source);
  const qsizetype stride = target_.row(1) - target_.row(0);
  for (int g = 0; g < groups; ++g) {
    const int y = top + 4 * g;
    const int valid = std::min(4, bottom - y + 1);
    const std::uint32_t cover = coverage::packBytes(
        coverage::bytesFromDistances(_mm_sqrt_ps(_mm_loadu_ps(nearest + 4 * g)), reach, valid));
    if (cover == 0) continue;
    std::uint32_t* at = target_.row(y) + column;
    if (!premultiplied) {
      for (int lane = 0; lane < valid; ++lane)
        target_.blendPixel(at + lane * stride, source, static_cast<std::uint8_t>(cover >> (8 * lane)));
      continue;
    }
    if (valid == 4) {
      const __m128i pixels =
          _mm_setr_epi32(static_cast<int>(at[0]), static_cast<int>(at[stride]),
                         static_cast<int>(at[2 * stride]), static_cast<int>(at[3 * stride]));
      const __m128i blended = _mm_or_si128(coverage::blendFour(pixels, cover, wideSource), opaque);
      at[0] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(blended));
      at[stride] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(blended, 0x55)));
      at[2 * stride] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(blended, 0xAA)));
      at[3 * stride] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(blended, 0xFF)));
      continue;
    }
    alignas(16) std::uint32_t pixels[4] = {};
    for (int lane = 0; lane < valid; ++lane) pixels[lane] = at[lane * stride];
    const __m128i blended =
        coverage::blendFour(_mm_load_si128(reinterpret_cast<const __m128i*>(pixels)), cover, wideSource);
    _mm_store_si128(reinterpret_cast<__m128i*>(pixels), _mm_or_si128(blended, opaque));
    for (int lane = 0; lane < valid; ++lane) at[lane * stride] = pixels[lane];
  }
}

}  // namespace tessaly
