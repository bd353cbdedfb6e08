#pragma once
// Antialiased polylines a few pixels wide, with round caps and round joins,
// drawn straight into a Target's pixels.
//
// A general painter strokes every such line by building its outline and
// filling it, which costs tens of microseconds per short polyline; a note
// lane with thousands
// of contours cannot afford that per frame. Here each pixel near the line
// gets the coverage of the stroke (how far its centre lies from the line,
// box-filtered): the stroke is the union of a band along each segment and a
// disc at each point, the band's pixels found row by row like a polygon's
// and their distance stepped along the row, so only the discs take a square
// root. The polylines added since the last fill() are merged (the largest
// coverage wins, so overlaps are not blended twice, as in one stroked path),
// and fill() blends them source-over in one colour.
//
// A short polyline (a note's contour) can instead be drawn at once by
// strokePolyline(): each pixel of a tile around it keeps its squared distance
// to the nearest segment (measured over each segment's box, with no square
// root), each tile row marks the columns it measured, and the marked runs
// are then blended row by row, with no clip-sized buffer to fill, scan and
// clear. Those two loops are the kernels of ContourTile.h, in two sets:
// AVX2 with FMA (eight columns a step, segments set up eight at a time) and
// SSE2 (four columns a step, Qt's blending arithmetic). Each stroke takes the
// set of its target's kernel table (Kernels.h); the AVX2 set draws within a
// level of the SSE2 one. A straight (not
// premultiplied) ARGB32 target is measured by the wide kernels but blended by
// the SSE2 one.
//
// Coordinates are the target's logical pixels; colours are premultiplied
// ARGB. One thread uses a raster; it borrows its target's pixels and must
// not outlive them.

#include <cstdint>
#include <vector>

#include "raster/Geometry.h"
#include "raster/Target.h"

namespace tessaly::raster {

// Coverage bytes kept between frames by whoever draws (the timeline's
// surface keeps one): every raster leaves them zeroed, so a frame neither
// allocates nor clears the megabytes a full-height clip needs. One raster
// borrows them at a time; a raster made while they are lent gets a buffer of
// its own. One thread uses a KeptCoverage.
class KeptCoverage {
 private:
  friend class CoverageBuffer;
  std::vector<std::uint8_t> bytes_;  // all zero
  bool lent_ = false;
};

// A zeroed byte buffer for a raster's coverage: the kept one when it is
// free, else one of its own. The borrower must give it back zeroed.
class CoverageBuffer {
 public:
  explicit CoverageBuffer(KeptCoverage* kept = nullptr) : kept_(kept) {}
  CoverageBuffer(CoverageBuffer&& other) noexcept;
  CoverageBuffer& operator=(CoverageBuffer&& other) noexcept;
  CoverageBuffer(const CoverageBuffer&) = delete;
  CoverageBuffer& operator=(const CoverageBuffer&) = delete;
  ~CoverageBuffer();

  // At least `size` bytes, all zero when first asked for.
  std::uint8_t* ensure(std::size_t size);

 private:
  void giveBack();

  KeptCoverage* kept_ = nullptr;
  std::vector<std::uint8_t> bytes_;
  bool borrowed_ = false;  // bytes_ is kept_'s buffer
};

class ThinLineRaster {
 public:
  ThinLineRaster(ThinLineRaster&&) noexcept = default;
  ThinLineRaster& operator=(ThinLineRaster&&) noexcept = default;
  // Leaves the coverage buffer zeroed, dropping what was added and never filled.
  ~ThinLineRaster();

  // Draws into `target`, borrowing `kept`'s coverage bytes when given.
  explicit ThinLineRaster(const Target& target, KeptCoverage* kept = nullptr);

  // Adds the stroke of `count` points joined in order, `width` pixels wide
  // (a single point draws nothing).
  void addPolyline(const Point* points, int count, double width);
  // Blends what was added since the last fill in `premultiplied` and starts afresh.
  void fill(std::uint32_t premultiplied);
  // Strokes `count` points joined in order, `width` pixels wide, in `color`
  // at once, as addPolyline() and fill() would (within two levels of rounding).
  // Nothing may be waiting for fill(). A polyline spread over a large area
  // takes the addPolyline() path.
  void strokePolyline(const Point* points, int count, double width, std::uint32_t premultiplied);

 private:
  void addBand(Point a, Point b, float reach);
  void addDisc(Point centre, float reach);
  std::uint8_t* coverageRow(int y) {
    return coverage_ + static_cast<std::size_t>(y - clip_.top()) * clip_.width() - clip_.left();
  }
  void touch(int y, int left, int right);
  void fillRows(std::uint32_t source);
  static constexpr long long kTileArea = 1 << 16;  // pixels

  Target target_;
  Point offset_;  // logical to device pixels
  Rect clip_;     // device pixels, inside the buffer
  CoverageBuffer coverageBuffer_;
  std::uint8_t* coverage_ = nullptr;     // clip-sized, 0..255, from coverageBuffer_ at the first add
  std::vector<int> rowLeft_, rowRight_;  // touched columns per row (clip-relative)
  int firstRow_, lastRow_;               // touched rows, clip-relative
  // strokePolyline()'s tile (see contour::DistanceTile): each pixel's
  // squared distance to the line, and the columns measured on each row.
  std::vector<float> nearest_;
  std::vector<std::uint64_t> measured_;
};

}  // namespace tessaly::raster
