/* Draws the Verlamo application icon, a closed book, at each size the
 * desktop asks for and writes them as RGBA PNGs: make_icon <outdir>.
 *
 * The book is seen from the front with its depth pushed down and to the
 * right: a front cover with a spine band on the left, the page block showing
 * as a light strip along the right and bottom edges, and the back cover as
 * the outline around it all. Geometry is given per size in whole pixels so
 * that edges fall on pixel boundaries and the small sizes stay sharp. */

#include <cairo.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

struct layout {
  int size;
  /* Outermost pixels the book covers, inclusive. */
  int left, top, right, bottom;
  int depth;                 /* how far the page block shows past the front cover */
  int line;                  /* outline width */
  int spine;                 /* spine band width, counted from the cover's left edge */
  int band_top, band_height; /* title band, rows from the cover's top edge */
  int band_inset;            /* gap between band and cover edges */
  int title_lines;           /* "lettering" strokes inside the band */
  int page_lines;            /* page-edge strokes inside the page strip */
  int shaded;                /* gradients and highlights; too soft below 32 */
  int crisp;                 /* no antialiasing: diagonals become clean steps */
};

/* Tuned by eye at each size rather than scaled from one drawing: at 16 and
 * 24 px every feature has to land on whole pixels or it turns to mush. */
static const struct layout layouts[] = {
    {16, 2, 1, 14, 14, 2, 1, 3, 3, 2, 1, 0, 0, 0, 1},    {24, 3, 2, 21, 21, 3, 1, 4, 4, 3, 2, 0, 1, 0, 1},
    {32, 4, 2, 28, 29, 4, 1, 6, 5, 5, 2, 1, 1, 1, 1},    {48, 6, 3, 42, 44, 6, 2, 8, 8, 7, 3, 1, 2, 1, 0},
    {72, 9, 5, 63, 66, 9, 2, 12, 12, 11, 5, 2, 3, 1, 0}, {128, 16, 8, 112, 118, 15, 3, 21, 21, 19, 8, 2, 4, 1, 0},
};

struct rgb {
  double r, g, b;
};

static const struct rgb outline_c = {0x1b / 255.0, 0x2f / 255.0, 0x4d / 255.0};
static const struct rgb cover_top = {0x45 / 255.0, 0x80 / 255.0, 0xd0 / 255.0};
static const struct rgb cover_c = {0x33 / 255.0, 0x6a / 255.0, 0xba / 255.0};
static const struct rgb spine_c = {0x22 / 255.0, 0x47 / 255.0, 0x7d / 255.0};
static const struct rgb hinge_c = {0x5d / 255.0, 0x92 / 255.0, 0xdc / 255.0};
static const struct rgb band_c = {0xf2 / 255.0, 0xc9 / 255.0, 0x4c / 255.0};
static const struct rgb letter_c = {0x9c / 255.0, 0x74 / 255.0, 0x12 / 255.0};
static const struct rgb page_c = {0xf7 / 255.0, 0xf2 / 255.0, 0xe4 / 255.0};
static const struct rgb page_line_c = {0xcf / 255.0, 0xc4 / 255.0, 0xa8 / 255.0};

static void set(cairo_t *cr, struct rgb c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

/* Whole silhouette: front cover plus the page block's extrusion. */
static void book_path(cairo_t *cr, const struct layout *l) {
  double x0 = l->left, y0 = l->top;
  double x1 = l->right + 1, y1 = l->bottom + 1;
  double d = l->depth;
  cairo_new_path(cr);
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1 - d, y0);
  cairo_line_to(cr, x1, y0 + d);
  cairo_line_to(cr, x1, y1);
  cairo_line_to(cr, x0 + d, y1);
  cairo_line_to(cr, x0, y1 - d);
  cairo_close_path(cr);
}

static void cover_path(cairo_t *cr, const struct layout *l) {
  cairo_new_path(cr);
  cairo_rectangle(cr, l->left, l->top, l->right + 1 - l->depth - l->left, l->bottom + 1 - l->depth - l->top);
}

/* Stroke of width w lying wholly inside the current path, so borders keep
 * to whole pixels instead of straddling the path. */
static void inner_stroke(cairo_t *cr, double w) {
  cairo_save(cr);
  cairo_clip_preserve(cr);
  cairo_set_line_width(cr, 2 * w);
  cairo_stroke(cr);
  cairo_restore(cr);
}

static void draw(cairo_t *cr, const struct layout *l) {
  const double o = l->line;
  const double cx0 = l->left, cy0 = l->top;
  const double cx1 = l->right + 1 - l->depth; /* cover's right edge */
  const double cy1 = l->bottom + 1 - l->depth;
  const double d = l->depth;

  if (l->crisp) cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);

  /* Page block, with the back cover as its border. */
  book_path(cr, l);
  set(cr, page_c);
  cairo_fill_preserve(cr);

  if (l->page_lines > 0) {
    /* Page edges: copies of the cover's lower-right corner stepped out
     * diagonally, spread evenly across the visible strip. */
    cairo_save(cr);
    cairo_clip(cr);
    set(cr, page_line_c);
    cairo_set_line_width(cr, 1);
    double room = d - o;
    for (int i = 1; i <= l->page_lines; i++) {
      double k = (double)(int)(room * i / (l->page_lines + 1) + 0.5);
      double px = cx1 + k + 0.5, py = cy1 + k + 0.5;
      cairo_move_to(cr, px, cy0);
      cairo_line_to(cr, px, py);
      cairo_line_to(cr, cx0, py);
      cairo_stroke(cr);
    }
    cairo_restore(cr);
  }
  book_path(cr, l);
  set(cr, outline_c);
  inner_stroke(cr, o);

  /* Front cover. */
  cover_path(cr, l);
  if (l->shaded) {
    cairo_pattern_t *g = cairo_pattern_create_linear(0, cy0, 0, cy1);
    cairo_pattern_add_color_stop_rgb(g, 0, cover_top.r, cover_top.g, cover_top.b);
    cairo_pattern_add_color_stop_rgb(g, 1, cover_c.r, cover_c.g, cover_c.b);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
  } else {
    set(cr, cover_c);
    cairo_fill(cr);
  }

  /* Spine band, and the hinge groove where the board meets it. */
  set(cr, spine_c);
  cairo_rectangle(cr, cx0, cy0, l->spine, cy1 - cy0);
  cairo_fill(cr);
  if (l->size >= 24) {
    set(cr, hinge_c);
    cairo_rectangle(cr, cx0 + l->spine, cy0 + o, 1, cy1 - cy0 - 2 * o);
    cairo_fill(cr);
  }
  if (l->shaded) {
    /* Light catching the top edge of the board. */
    cairo_set_source_rgba(cr, 1, 1, 1, 0.25);
    cairo_rectangle(cr, cx0 + l->spine + 1, cy0 + o, cx1 - cx0 - l->spine - 1 - o, 1);
    cairo_fill(cr);
  }

  /* Title band with a line or two of lettering. */
  double bx0 = cx0 + l->spine + 1 + l->band_inset;
  double bx1 = cx1 - o - l->band_inset;
  double by0 = cy0 + l->band_top;
  double bh = l->band_height;
  set(cr, band_c);
  cairo_rectangle(cr, bx0, by0, bx1 - bx0, bh);
  cairo_fill(cr);
  if (l->shaded) {
    set(cr, letter_c);
    cairo_rectangle(cr, bx0, by0 + bh - 1, bx1 - bx0, 1);
    cairo_fill(cr);
  }
  if (l->title_lines > 0) {
    set(cr, letter_c);
    double lh = l->size >= 72 ? 2 : 1;
    double inset = l->size >= 48 ? l->band_inset + 1 : l->band_inset;
    double span = bh - (l->shaded ? 1 : 0);
    for (int i = 0; i < l->title_lines; i++) {
      double y = by0 + (double)(int)(span * (i + 1) / (l->title_lines + 1) - lh / 2 + 0.5);
      /* Second line shorter, as a subtitle would be. */
      double full = bx1 - bx0 - 2 * inset;
      double len = i == 0 ? full : (double)(int)(full * 0.6 + 0.5);
      cairo_rectangle(cr, bx0 + inset, y, len, lh);
      cairo_fill(cr);
    }
  }

  cover_path(cr, l);
  set(cr, outline_c);
  inner_stroke(cr, o);
}

static int ensure_dir(const char *dir) {
  if (mkdir(dir, 0777) == 0 || errno == EEXIST) return 0;
  fprintf(stderr, "make_icon: cannot create %s: %s\n", dir, strerror(errno));
  return -1;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_icon <outdir>\n");
    return 2;
  }
  if (ensure_dir(argv[1]) != 0) return 1;

  for (size_t i = 0; i < sizeof layouts / sizeof layouts[0]; i++) {
    const struct layout *l = &layouts[i];
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, l->size, l->size);
    cairo_t *cr = cairo_create(s);
    /* A fresh ARGB32 surface is already transparent; clearing says so
     * rather than relying on it. */
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    draw(cr, l);
    cairo_status_t st = cairo_status(cr);
    cairo_destroy(cr);

    char path[4096];
    int n = snprintf(path, sizeof path, "%s/verlamo-%d.png", argv[1], l->size);
    if (n < 0 || (size_t)n >= sizeof path) {
      fprintf(stderr, "make_icon: output path too long\n");
      cairo_surface_destroy(s);
      return 1;
    }
    if (st == CAIRO_STATUS_SUCCESS) st = cairo_surface_write_to_png(s, path);
    cairo_surface_destroy(s);
    if (st != CAIRO_STATUS_SUCCESS) {
      fprintf(stderr, "make_icon: %s: %s\n", path, cairo_status_to_string(st));
      return 1;
    }
  }
  return 0;
}
