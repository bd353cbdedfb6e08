/*
 * Lays a dossier document out as an A4 PDF held in memory. renderDossierPdf opens a cairo surface
 * whose output appendToString collects in a string, and PageWriter moves a cursor down the page,
 * wrapping text with pango and turning the page when a block does not fit. A section that asks for
 * it is followed by a pitch graph, which writeGraph places at the same cursor. The string is
 * complete only after finishDrawing has closed the surface.
 */
#include "server/reports/DossierPdf.h"

#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <memory>

#include "server/reports/PitchGraph.h"

namespace tessaly::server::reports {
namespace {

// A4 in points, with 2 cm margins.
constexpr double kPageWidth = 595.0;
constexpr double kPageHeight = 842.0;
constexpr double kMargin = 56.0;
// 595 less two margins of 56 leaves 483 points.
constexpr double kTextWidth = kPageWidth - 2 * kMargin;
constexpr double kGraphHeight = 200.0;

// Writes text top to bottom, starting a new page when the next block does not fit.
class PageWriter {
 public:
  explicit PageWriter(cairo_t* cr) : cr_(cr), layout_(pango_cairo_create_layout(cr), g_object_unref) {}

  // With `advance` false the text neither checks for room nor moves the cursor, so that row() can
  // set several cells at the same height.
  void text(const std::string& content, double size, bool bold, double x = kMargin, double width = kTextWidth,
            bool advance = true) {
    std::unique_ptr<PangoFontDescription, decltype(&pango_font_description_free)> font(
        pango_font_description_from_string(bold ? "DejaVu Sans Bold" : "DejaVu Sans"),
        pango_font_description_free);
    // An absolute size is in device units, so pango's font resolution does not scale it and the
    // size means points here.
    pango_font_description_set_absolute_size(font.get(), size * PANGO_SCALE);
    pango_layout_set_font_description(layout_.get(), font.get());
    pango_layout_set_width(layout_.get(), static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_wrap(layout_.get(), PANGO_WRAP_WORD_CHAR);
    pango_layout_set_text(layout_.get(), content.c_str(), -1);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout_.get(), &w, &h);
    if (advance) ensureRoom(h);
    cairo_set_source_rgb(cr_, 0.1, 0.1, 0.12);
    cairo_move_to(cr_, x, y_);
    pango_cairo_show_layout(cr_, layout_.get());
    lastHeight_ = h;
    if (advance) y_ += h;
  }
  // Three cells get columns of 161 points and wrap at 157, which leaves a gap of 4. The tallest
  // cell decides how far the cursor moves.
  void row(const std::vector<std::string>& cells, bool bold) {
    const double column = kTextWidth / std::max<std::size_t>(1, cells.size());
    double tallest = 0.0;
    ensureRoom(14.0);
    for (std::size_t i = 0; i < cells.size(); ++i) {
      text(cells[i], 8.5, bold, kMargin + i * column, column - 4.0, false);
      tallest = std::max(tallest, lastHeight_);
    }
    y_ += tallest + 2.0;
  }
  void space(double points) { y_ += points; }
  // Room for a block of `height` points; a new page when it does not fit.
  void ensureRoom(double height) {
    if (y_ + height <= kPageHeight - kMargin) return;
    cairo_show_page(cr_);
    y_ = kMargin;
  }
  double y() const { return y_; }

 private:
  cairo_t* cr_;
  std::unique_ptr<PangoLayout, decltype(&g_object_unref)> layout_;
  double y_ = kMargin;
  double lastHeight_ = 0.0;
};

void writeGraph(cairo_t* cr, PageWriter& page, const NoteList& notes) {
  page.ensureRoom(kGraphHeight + 24.0);
  PitchGraphLayout layout;
  fitRows(layout, notes);
  // At least one second, so that a stem without drawn notes does not leave xOf dividing by a zero
  // span.
  layout.endTime = 1.0;
  for (const NoteRecord& note : notes)
    if (isDrawnNote(note))
      layout.endTime = std::max(layout.endTime, note.startTime() + note.stretchedDuration());
  // The 32 points to the left hold the note names, which are drawn outside the plot; the 20 taken
  // off the height leave room for the time labels.
  layout.plotLeft = kMargin + 32.0;
  layout.plotTop = page.y() + 4.0;
  layout.plotWidth = kTextWidth - 32.0;
  layout.plotHeight = kGraphHeight - 20.0;
  drawPitchGraph(cr, layout, notes, PitchGraphStyle{6.0, false});
  page.space(kGraphHeight + 12.0);
}

}  // namespace

Result<std::string> renderDossierPdf(const DossierDocument& document, const NoteList& notes) {
  std::string pdf;
  cairo_surface_t* surface =
      cairo_pdf_surface_create_for_stream(appendToString, &pdf, kPageWidth, kPageHeight);
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, document.title.c_str());
  cairo_t* cr = cairo_create(surface);
  {
    // The enclosing block releases the writer's pango layout before finishDrawing destroys the
    // context it was made from.
    PageWriter page(cr);
    page.text(document.title, 18.0, true);
    page.space(10.0);
    for (const DossierSection& section : document.sections) {
      // Asks for more than the heading's own height, so that it is less likely to stand alone at
      // the foot of a page.
      page.ensureRoom(40.0);
      page.text(section.heading, 13.0, true);
      page.space(4.0);
      for (const auto& line : section.lines) page.text(line, 10.0, false);
      if (!section.table.header.empty()) {
        page.space(4.0);
        page.row(section.table.header, true);
        for (const auto& row : section.table.rows) page.row(row, false);
      }
      page.space(10.0);
      if (section.graphAfter) writeGraph(cr, page, notes);
    }
  }
  if (const auto error = finishDrawing(cr, surface))
    return Error{"The dossier could not be drawn: " + *error};
  return pdf;
}

}  // namespace tessaly::server::reports
