#pragma once
// The station's icon: a light check mark in a dark circle, drawn on a 512 by 512 canvas. The
// window draws it for its own icon; icons/draw_icons draws the desktop's icon files from it.
#include <cairo.h>

#include <cmath>

namespace bridge {

// Draws the figure scaled to `size` by `size` into `cr`.
inline void draw_icon_figure(cairo_t* cr, int size) {
    cairo_save(cr);
    cairo_scale(cr, size / 512.0, size / 512.0);
    cairo_set_source_rgb(cr, 0x17 / 255.0, 0x36 / 255.0, 0x54 / 255.0);
    cairo_new_path(cr);
    cairo_arc(cr, 256, 256, 248, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0x4f / 255.0, 0xe3 / 255.0, 0xfa / 255.0);
    cairo_set_line_width(cr, 36);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_move_to(cr, 150, 270);
    cairo_line_to(cr, 230, 350);
    cairo_line_to(cr, 370, 170);
    cairo_stroke(cr);
    cairo_restore(cr);
}

}  // namespace bridge
