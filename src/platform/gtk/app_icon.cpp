// The application icon, drawn here rather than shipped as a file: a boat on
// misty water in a rounded square.
#include <cmath>

#include "platform/gtk/gtk_impl.h"

namespace mirelo {

// The caller owns the returned reference and must unref it.
GdkPixbuf* app_icon_pixbuf(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  // Everything below is drawn on a 64 by 64 grid. At size 128 the factor is 2, so the corner
  // radius of 14 becomes 28 pixels.
  cairo_scale(cr, size / 64.0, size / 64.0);

  // Rounded square, dusk blue fading to mist.
  const double r = 14;
  // Four quarter circles, clockwise from the top right; cairo joins each arc to the one before
  // with a straight line, which makes the sides.
  cairo_new_sub_path(cr);
  cairo_arc(cr, 64 - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, 64 - r, 64 - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, 64 - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, 64);
  cairo_pattern_add_color_stop_rgb(sky, 0, 0.27, 0.36, 0.58);
  cairo_pattern_add_color_stop_rgb(sky, 1, 0.62, 0.74, 0.80);
  cairo_set_source(cr, sky);
  cairo_fill(cr);
  // The context holds its own reference to the pattern until the source is replaced, so ours can
  // go now.
  cairo_pattern_destroy(sky);

  // Mist lines.
  cairo_set_source_rgba(cr, 1, 1, 1, 0.45);
  cairo_set_line_width(cr, 2.5);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (double y : {46.0, 53.0}) {
    cairo_move_to(cr, 12, y);
    cairo_curve_to(cr, 24, y - 3, 40, y + 3, 52, y);
    cairo_stroke(cr);
  }

  // Sail and hull.
  cairo_set_source_rgb(cr, 1, 0.97, 0.92);
  cairo_move_to(cr, 33, 12);
  cairo_line_to(cr, 33, 36);
  cairo_line_to(cr, 18, 36);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.98, 0.80, 0.55);
  cairo_move_to(cr, 36, 16);
  cairo_line_to(cr, 36, 36);
  cairo_line_to(cr, 47, 36);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.20, 0.22, 0.33);
  cairo_move_to(cr, 14, 39);
  cairo_line_to(cr, 50, 39);
  cairo_curve_to(cr, 47, 45, 42, 46, 36, 46);
  cairo_line_to(cr, 27, 46);
  cairo_curve_to(cr, 21, 46, 16, 44, 14, 39);
  cairo_close_path(cr);
  cairo_fill(cr);

  cairo_destroy(cr);
  // The pixels are copied into the pixbuf, so the surface can be released right after.
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
  cairo_surface_destroy(surface);
  return pixbuf;
}

}  // namespace mirelo
