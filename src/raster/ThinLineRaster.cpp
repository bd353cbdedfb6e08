#include "raster/ThinLineRaster.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

#include "raster/ContourTile.h"
#include "raster/PixelMath.h"
#include "raster/kernels/Lanes.h"

namespace tessaly::raster {

namespace {

// The buffered strokes are built four pixels at a time on any processor.
using Floats = lanes::Floats<lanes::Sse2>;
using Ints = lanes::Ints<lanes::Sse2>;

// cover[0..3] = max(cover[0..3], the coverage of a stroke of `reach` at
// `distance` from its centre line: reach − |distance|); lanes at or past
// `valid` add nothing.
void mergeCover(std::uint8_t* cover, Floats distance, float reach, int valid) {
  lanes::mergeMax(cover, lanes::coverBytes(Floats::splat(reach) - abs(distance)) & Ints::firstLanes(valid));
}

}  // namespace

CoverageBuffer::CoverageBuffer(CoverageBuffer&& other) noexcept
    : kept_(other.kept_), bytes_(std::move(other.bytes_)), borrowed_(std::exchange(other.borrowed_, false)) {}

CoverageBuffer& CoverageBuffer::operator=(CoverageBuffer&& other) noexcept {
  if (this != &other) {
    giveBack();
    kept_ = other.kept_;
    bytes_ = std::move(other.bytes_);
    borrowed_ = std::exchange(other.borrowed_, false);
  }
  return *this;
}

CoverageBuffer::~CoverageBuffer() {
  giveBack();
}

std::uint8_t* CoverageBuffer::ensure(std::size_t size) {
  if (kept_ && !borrowed_ && bytes_.empty() && !kept_->lent_) {
    bytes_.swap(kept_->bytes_);
    kept_->lent_ = true;
    borrowed_ = true;
  }
  if (bytes_.size() < size) bytes_.resize(size, 0);  // what was there is zero already
  return bytes_.data();
}

void CoverageBuffer::giveBack() {
  if (!borrowed_) return;
  kept_->bytes_.swap(bytes_);
  kept_->lent_ = false;
  borrowed_ = false;
  bytes_.clear();
}

ThinLineRaster::ThinLineRaster(const Target& target, KeptCoverage* kept)
    : target_(target),
      offset_(target.offset()),
      clip_(target.clip()),
      coverageBuffer_(kept),
      rowLeft_(static_cast<std::size_t>(std::max(0, clip_.height())), INT_MAX),
      rowRight_(static_cast<std::size_t>(std::max(0, clip_.height())), INT_MIN),
      firstRow_(INT_MAX),
      lastRow_(INT_MIN) {}

ThinLineRaster::~ThinLineRaster() {
  if (!coverage_ || rowLeft_.empty()) return;  // nothing borrowed, or moved from
  for (int row = firstRow_; row <= lastRow_; ++row) {
    const int left = rowLeft_[static_cast<std::size_t>(row)],
              right = rowRight_[static_cast<std::size_t>(row)];
    if (left <= right)
      std::memset(coverageRow(row + clip_.top()) + left, 0, static_cast<std::size_t>(right - left + 1));
  }
}

void ThinLineRaster::addPolyline(const Point* points, int count, double width) {
  // A lone point is only a move of the pen: nothing is drawn, as in a path.
  if (count < 2 || clip_.isEmpty() || width <= 0) return;
  // Four bytes over: four pixels are read and written at a time.
  if (!coverage_)
    coverage_ = coverageBuffer_.ensure(static_cast<std::size_t>(clip_.width()) * clip_.height() + 4);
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

// Row by row, like a convex polygon: the pixels whose centres lie within
// reach of the segment's line and project inside it. Both limits move by a
// constant per row, and so does the distance along a row.
// Single precision is ample at pixel scale and halves the work.
void ThinLineRaster::addBand(Point a, Point b, float reach) {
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
  const Floats laneSteps = Floats::iota() * Floats::splat(uy);
  const Floats fourSteps = Floats::splat(4 * uy);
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
    Floats d = Floats::splat(py * ux - (static_cast<float>(left) - columnOrigin) * uy) - laneSteps;
    for (int x = left; x <= right; x += 4, d = d - fourSteps) mergeCover(cover + x, d, reach, right - x + 1);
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

void ThinLineRaster::addDisc(Point centre, float reach) {
  const auto cx = static_cast<float>(centre.x()), cy = static_cast<float>(centre.y());
  constexpr float kFar = 1e6f;
  const int left = std::max(clip_.left(), ceilToInt(std::max(cx - reach - 0.5f, -kFar)));
  const int right = std::min(clip_.right(), floorToInt(std::min(cx + reach - 0.5f, kFar)));
  const int top = std::max(clip_.top(), ceilToInt(std::max(cy - reach - 0.5f, -kFar)));
  const int bottom = std::min(clip_.bottom(), floorToInt(std::min(cy + reach - 0.5f, kFar)));
  if (left > right || top > bottom) return;
  const Floats firstPx = Floats::iota() + Floats::splat(0.5f) - Floats::splat(cx - static_cast<float>(left));
  const Floats firstPxSquared = firstPx * firstPx;
  for (int y = top; y <= bottom; ++y) {
    const float py = static_cast<float>(y) + 0.5f - cy;
    // A disc is at most four pixels across (reach ≤ 1.5 for the lines drawn here; wider ones loop).
    std::uint8_t* cover = coverageRow(y);
    Floats px = firstPx, pxSquared = firstPxSquared;
    for (int x = left; x <= right; x += 4) {
      mergeCover(cover + x, sqrt(pxSquared + Floats::splat(py * py)), reach, right - x + 1);
      px = px + Floats::splat(4.0f);
      pxSquared = px * px;
    }
    touch(y, left, right);
  }
}

void ThinLineRaster::fill(std::uint32_t premultiplied) {
  if (firstRow_ > lastRow_) return;
  fillRows(premultiplied);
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

void ThinLineRaster::strokePolyline(const Point* points, int count, double width,
                                    std::uint32_t premultiplied) {
  if (count < 2 || clip_.isEmpty() || width <= 0) return;
  const auto reach = static_cast<float>(width / 2.0 + 0.5);
  double minX = points[0].x(), maxX = minX, minY = points[0].y(), maxY = minY;
  for (int i = 1; i < count; ++i) {
    minX = std::min(minX, points[i].x());
    maxX = std::max(maxX, points[i].x());
    minY = std::min(minY, points[i].y());
    maxY = std::max(maxY, points[i].y());
  }
  // The pixels whose centres the stroke can reach, inside the clip.
  const auto pixel = [](double v) { return static_cast<int>(std::clamp(v, -1e6, 1e6)); };
  const Rect reached = Rect::fromCorners(pixel(std::ceil(minX + offset_.x() - reach - 0.5)),
                                         pixel(std::ceil(minY + offset_.y() - reach - 0.5)),
                                         pixel(std::floor(maxX + offset_.x() + reach - 0.5)),
                                         pixel(std::floor(maxY + offset_.y() + reach - 0.5)))
                           .intersected(clip_);
  if (reached.isEmpty()) return;
  if (static_cast<long long>(reached.width()) * reached.height() > kTileArea) {
    addPolyline(points, count, width);
    fill(premultiplied);
    return;
  }
  const std::uint32_t source = premultiplied;
  if (source == 0) return;
  contour::DistanceTile tile;
  tile.area = reached;
  tile.lastWritable = clip_.right() - reached.left();
  tile.stride = (reached.width() + contour::kRowPadding + 7) & ~7;
  tile.words = (reached.width() + 63) / 64;
  const auto rows = static_cast<std::size_t>(reached.height());
  if (nearest_.size() < rows * static_cast<std::size_t>(tile.stride))
    nearest_.resize(rows * static_cast<std::size_t>(tile.stride));
  // Marks are cleared four words at a time.
  if (measured_.size() < rows * static_cast<std::size_t>(tile.words) + 3)
    measured_.resize(rows * static_cast<std::size_t>(tile.words) + 3);
  tile.nearest = nearest_.data();
  tile.measured = measured_.data();
  const Kernels& kernels = target_.kernels();
  kernels.measurePolyline(tile, points, count, offset_, reach);
  kernels.blendTile(tile, target_, reach, source);
}

}  // namespace tessaly::raster
