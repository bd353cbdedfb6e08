#pragma once
// Points and rectangles of the raster layer, in pixels. A target's logical
// pixels plus its offset give device pixels; a device pixel (x, y) covers
// [x, x + 1) × [y, y + 1), its centre at (x + 0.5, y + 0.5). Plain values.

#include <algorithm>

namespace tessaly::raster {

// A point in pixels (two doubles, nothing else: kernels read arrays of
// points as x, y pairs).
class Point {
 public:
  constexpr Point() = default;
  constexpr Point(double x, double y) : x_(x), y_(y) {}
  constexpr double x() const { return x_; }
  constexpr double y() const { return y_; }
  friend constexpr Point operator+(Point a, Point b) { return {a.x_ + b.x_, a.y_ + b.y_}; }
  friend constexpr Point operator-(Point a, Point b) { return {a.x_ - b.x_, a.y_ - b.y_}; }

 private:
  double x_ = 0, y_ = 0;
};
static_assert(sizeof(Point) == 2 * sizeof(double), "a point is its x and y");

// A rectangle of whole device pixels: columns left()..right() and rows
// top()..bottom(), both ends included (right() is left() + width() − 1).
class Rect {
 public:
  constexpr Rect() = default;
  constexpr Rect(int left, int top, int width, int height)
      : left_(left), top_(top), width_(width), height_(height) {}
  // The pixels from (left, top) to (right, bottom), both included.
  static constexpr Rect fromCorners(int left, int top, int right, int bottom) {
    return {left, top, right - left + 1, bottom - top + 1};
  }

  constexpr int left() const { return left_; }
  constexpr int top() const { return top_; }
  constexpr int width() const { return width_; }
  constexpr int height() const { return height_; }
  constexpr int right() const { return left_ + width_ - 1; }
  constexpr int bottom() const { return top_ + height_ - 1; }
  constexpr bool isEmpty() const { return width_ <= 0 || height_ <= 0; }

  // The pixels in both, or an empty rectangle.
  constexpr Rect intersected(const Rect& other) const {
    const Rect both = fromCorners(std::max(left(), other.left()), std::max(top(), other.top()),
                                  std::min(right(), other.right()), std::min(bottom(), other.bottom()));
    return both.isEmpty() ? Rect() : both;
  }
  friend constexpr bool operator==(const Rect&, const Rect&) = default;

 private:
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
};

// A rectangle in (fractional) pixels.
struct RectF {
  double left = 0, top = 0, width = 0, height = 0;
  double right() const { return left + width; }
  double bottom() const { return top + height; }
  // The same area with a positive width and height.
  RectF normalized() const {
    return {std::min(left, left + width), std::min(top, top + height), width < 0 ? -width : width,
            height < 0 ? -height : height};
  }
  RectF translated(Point by) const { return {left + by.x(), top + by.y(), width, height}; }
};

}  // namespace tessaly::raster
