/*
 * Renders TSPL label commands onto an in-memory Cairo image. parse_tspl_line() splits a line into
 * an upper-cased command name and comma-separated arguments. TsplPrinter::execute() parses the
 * line and hands it to run(), which passes it by name to a handler. Each handler checks its
 * arguments and then either changes printer state (label size, reference point, direction, mirror,
 * code page) or draws on canvas_, returning an empty string on success or a problem text. Drawing
 * uses the reference point in force at the time. save_png() applies direction and mirror only when
 * it copies the canvas into the PNG.
 */
#include "tspl.hpp"

#include "codes.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <optional>

namespace cell_sim {

namespace {

// Millimetres and inches use separate factors, so 25.4 mm gives 203.2 dots while 1 inch gives 203.
constexpr double dots_per_mm = 8.0;      // 203 dpi
constexpr double dots_per_inch = 203.0;
// SIZE refuses either dimension above this.
constexpr int max_label_dots = 8000;     // 1 m: no real label is larger
constexpr int default_width = 800;       // 100 mm x 50 mm until SIZE says otherwise
constexpr int default_height = 400;

// Lets each drawing call own its context, which is destroyed when it leaves scope.
struct CairoDeleter {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using Cairo = std::unique_ptr<cairo_t, CairoDeleter>;

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// Converts byte by byte through toupper.
std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// --- argument conversion: every failure is a problem text naming the argument ---

std::expected<int, std::string> int_arg(const std::vector<TsplArg>& args, std::size_t i, const char* what) {
    // An argument that is quoted, empty, not wholly a number, or above 100000 in magnitude is
    // refused, even when quoted text looks numeric. The begin pointer skips one leading '+', which
    // from_chars would reject: "+12" gives 12, "12 dot" is refused.
    if (i >= args.size()) return std::unexpected(std::string("missing ") + what);
    const std::string& t = args[i].text;
    int value = 0;
    const char* begin = t.data() + (t.starts_with('+') ? 1 : 0);
    const auto [end, ec] = std::from_chars(begin, t.data() + t.size(), value);
    if (args[i].quoted || t.empty() || ec != std::errc() || end != t.data() + t.size() || std::abs(value) > 100000)
        return std::unexpected(std::string("bad ") + what + " \"" + t + "\"");
    return value;
}

// A length in dots: "<n> mm", "<n> dot", or inches when no unit follows.
std::expected<double, std::string> length_arg(const std::vector<TsplArg>& args, std::size_t i, const char* what) {
    if (i >= args.size()) return std::unexpected(std::string("missing ") + what);
    const std::string& t = args[i].text;
    char* end = nullptr;
    // strtod reads the leading number, and the trimmed rest is the unit. "50 mm" gives 400 dots,
    // "2" gives 406, "300 dot" gives 300. The 0 to 10000 range is checked in the given unit,
    // before conversion.
    const double value = std::strtod(t.c_str(), &end);
    const std::string unit = trim(end ? std::string_view(end) : std::string_view());
    if (args[i].quoted || end == t.c_str() || !std::isfinite(value) || value < 0 || value > 10000)
        return std::unexpected(std::string("bad ") + what + " \"" + t + "\"");
    if (unit == "mm") return value * dots_per_mm;
    if (unit == "dot") return value;
    if (unit.empty()) return value * dots_per_inch;
    return std::unexpected(std::string("bad unit in ") + what + " \"" + t + "\"");
}

std::expected<int, std::string> rotation_arg(const std::vector<TsplArg>& args, std::size_t i) {
    // An int_arg failure passes through unchanged; only the four right angles are accepted.
    auto rot = int_arg(args, i, "rotation");
    if (rot && *rot != 0 && *rot != 90 && *rot != 180 && *rot != 270)
        return std::unexpected("bad rotation " + std::to_string(*rot));
    return rot;
}

std::expected<std::string, std::string> content_arg(const std::vector<TsplArg>& args) {
    // The content is always the last argument and must be quoted; its text was already unescaped
    // by the parser.
    if (args.empty() || !args.back().quoted) return std::unexpected(std::string("missing quoted content"));
    return args.back().text;
}

std::string check_count(const std::vector<TsplArg>& args, std::size_t min, std::size_t max) {
    // Returns an empty text when the count lies within [min, max], both inclusive.
    if (args.size() < min || args.size() > max)
        return "expected " + (min == max ? std::to_string(min) : std::to_string(min) + " to " + std::to_string(max)) +
               " arguments, got " + std::to_string(args.size());
    return {};
}

// Windows-1252 to UTF-8; the five undefined bytes become U+FFFD.
std::string cp1252_to_utf8(std::string_view bytes) {
    static constexpr char16_t high[32] = {
        0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
        0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    std::string out;
    for (unsigned char c : bytes) {
        // Bytes 0x80 to 0x9F go through the table; every other byte is its own code point, so 0xE9
        // becomes U+00E9, encoded as C3 A9. NUL bytes are dropped. Every result is below 0x10000,
        // so at most three UTF-8 bytes are needed.
        const char32_t cp = c >= 0x80 && c < 0xA0 ? high[c - 0x80] : c;
        if (cp == 0) continue;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// `bytes` with every byte that is not part of valid UTF-8 replaced by '?'.
std::string valid_utf8(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // The lead byte's high bits give the sequence length, and each following byte must have
        // the form 10xxxxxx. "\xC3(" gives "?(": the lead byte is replaced, and scanning resumes
        // at the next byte, which is kept. NUL bytes are dropped without a '?'.
        const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len != 0 && c != 0 && i + len <= bytes.size();
        for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        if (ok) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            if (c != 0) out += '?';
            ++i;
        }
    }
    return out;
}

struct Rect {
    int x, y, w, h;
};

// The rectangle (dx, dy, w, h) of an object anchored at (x, y) and turned
// clockwise by `rot` degrees about its anchor, in label coordinates.
Rect turned(int x, int y, int dx, int dy, int w, int h, int rot) {
    // Clockwise on the label, where y grows downwards; width and height swap for 90 and 270, and
    // any other angle counts as 0. An anchor at (100, 100) with offset (10, 0) and a 5x5 size
    // turned 90 gives x = 95, y = 110.
    switch (rot) {
        case 90: return {x - dy - h, y + dx, h, w};
        case 180: return {x - dx - w, y - dy - h, w, h};
        case 270: return {x + dy, y - dx - w, h, w};
        default: return {x + dx, y + dy, w, h};
    }
}

Cairo draw_on(cairo_surface_t* surface) {
    Cairo cr(cairo_create(surface));
    // With antialiasing off, edges fall on whole dots, like the print head's black-or-white dots.
    cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_NONE);
    cairo_set_source_rgb(cr.get(), 0, 0, 0);
    return cr;
}

void draw_matrix(cairo_surface_t* surface, const ModuleMatrix& m, int x, int y, int module, int rot) {
    auto cr = draw_on(surface);
    // Every module for which at() is true becomes one rectangle of `module` dots square. All of
    // them form one path, filled with a single call.
    for (int row = 0; row < m.rows; ++row)
        for (int col = 0; col < m.cols; ++col)
            if (m.at(row, col)) {
                const Rect r = turned(x, y, col * module, row * module, module, module, rot);
                cairo_rectangle(cr.get(), r.x, r.y, r.w, r.h);
            }
    cairo_fill(cr.get());
}

// The printer's fixed-pitch bitmap fonts "1" to "8": cell height in dots.
std::optional<int> bitmap_font_height(const std::string& font) {
    // Indexed by font number: "3" gives 24 dots.
    static constexpr int heights[] = {12, 20, 24, 32, 48, 19, 27, 25};
    if (font.size() == 1 && font[0] >= '1' && font[0] <= '8') return heights[font[0] - '1'];
    return std::nullopt;
}

// The command word of a line, upper case.
std::string command_name(std::string_view line) {
    const std::string text = trim(line);
    // The name ends at the first space only.
    return upper(text.substr(0, text.find(' ')));
}

}  // namespace

std::expected<TsplCommand, std::string> parse_tspl_line(std::string_view line) {
    // Text without a space is a bare command with no arguments. For `TEXT 10,20,"3",0,1,1,"A,B"`
    // the result is TEXT with seven arguments; "3" and "A,B" are quoted, and the comma inside the
    // quotes does not split.
    const std::string text = trim(line);
    TsplCommand cmd;
    const auto name_end = text.find(' ');
    cmd.name = command_name(text);
    if (name_end == std::string::npos) return cmd;

    const std::string_view rest = std::string_view(text).substr(name_end + 1);
    std::size_t i = 0;
    auto skip_blanks = [&] {
        while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
    };
    for (;;) {
        skip_blanks();
        TsplArg arg;
        if (i < rest.size() && rest[i] == '"') {
            arg.quoted = true;
            for (++i;; ) {
                if (i >= rest.size()) return std::unexpected(std::string("unterminated string"));
                // Inside quotes, the four-character sequence \["] stands for one quote character.
                if (rest.substr(i, 4) == "\\[\"]") {
                    arg.text += '"';
                    i += 4;
                } else if (rest[i] == '"') {
                    ++i;
                    break;
                } else {
                    arg.text += rest[i++];
                }
            }
            skip_blanks();
            // After a closing quote only blanks may come, then a comma or the end of the line.
            if (i < rest.size() && rest[i] != ',') return std::unexpected(std::string("text after a closing quote"));
        } else {
            const auto comma = rest.find(',', i);
            // Unquoted arguments are trimmed, and an empty one between commas, or after a trailing
            // comma, becomes an empty argument.
            arg.text = trim(rest.substr(i, comma == std::string_view::npos ? std::string_view::npos : comma - i));
            i = comma == std::string_view::npos ? rest.size() : comma;
        }
        cmd.args.push_back(std::move(arg));
        if (i >= rest.size()) break;
        ++i;  // the comma
    }
    return cmd;
}

// Until the first SIZE the label is the default 800x400 dots, painted white.
TsplPrinter::TsplPrinter() { new_canvas(default_width, default_height); }

int TsplPrinter::width_dots() const { return cairo_image_surface_get_width(canvas_.get()); }
int TsplPrinter::height_dots() const { return cairo_image_surface_get_height(canvas_.get()); }

TsplPrinter::LineResult TsplPrinter::execute(std::string_view line) {
    LineResult result;
    auto cmd = parse_tspl_line(line);
    if (!cmd) {
        // A PRINT line ends its label even when its arguments are garbled.
        result.print = command_name(line) == "PRINT";
        result.problem = cmd.error();
        return result;
    }
    result.problem = run(*cmd, result.print);
    return result;
}

std::string TsplPrinter::run(const TsplCommand& cmd, bool& print_now) {
    const auto& a = cmd.args;
    // A blank line is no problem. Names are upper-cased by the parser, so commands match in any
    // case.
    if (cmd.name.empty()) return {};
    if (cmd.name == "SIZE") return size(a);
    if (cmd.name == "GAP") return gap(a);
    if (cmd.name == "DIRECTION") return direction(a);
    if (cmd.name == "REFERENCE") return reference(a);
    if (cmd.name == "OFFSET") return offset(a);
    if (cmd.name == "SET") return set(a);
    if (cmd.name == "ON") return check_count(a, 0, 0);  // wakes the printer; nothing to draw
    if (cmd.name == "CLS") {
        clear();
        return check_count(a, 0, 0);
    }
    if (cmd.name == "CODEPAGE") return codepage(a);
    if (cmd.name == "BOX") return box(a);
    if (cmd.name == "TEXT") return text(a);
    if (cmd.name == "DMATRIX") return dmatrix(a);
    if (cmd.name == "QRCODE") return qrcode(a);
    if (cmd.name == "PRINT") {
        // print_now is set before the arguments are checked, so a PRINT with bad counts still
        // prints.
        print_now = true;
        return print(a);
    }
    return "unknown command";
}

std::string TsplPrinter::size(const std::vector<TsplArg>& args) {
    if (auto bad = check_count(args, 2, 2); !bad.empty()) return bad;
    auto w = length_arg(args, 0, "width");
    if (!w) return w.error();
    auto h = length_arg(args, 1, "height");
    if (!h) return h.error();
    // "50 mm","25 mm" gives a 400x200 canvas. A new canvas discards everything drawn before.
    const int width = static_cast<int>(std::lround(*w));
    const int height = static_cast<int>(std::lround(*h));
    if (width < 1 || height < 1 || width > max_label_dots || height > max_label_dots)
        return "label size out of range";
    new_canvas(width, height);
    return {};
}

std::string TsplPrinter::gap(const std::vector<TsplArg>& args) {
    // GAP is checked but changes nothing in the image.
    if (auto bad = check_count(args, 2, 2); !bad.empty()) return bad;
    if (auto m = length_arg(args, 0, "gap"); !m) return m.error();
    if (auto n = length_arg(args, 1, "gap offset"); !n) return n.error();
    return {};
}

std::string TsplPrinter::direction(const std::vector<TsplArg>& args) {
    if (auto bad = check_count(args, 1, 2); !bad.empty()) return bad;
    auto d = int_arg(args, 0, "direction");
    if (!d || (*d != 0 && *d != 1)) return d ? "bad direction" : d.error();
    int mirror = 0;
    if (args.size() == 2) {
        auto m = int_arg(args, 1, "mirror");
        if (!m || (*m != 0 && *m != 1)) return m ? "bad mirror" : m.error();
        mirror = *m;
    }
    // Direction and mirror persist until changed, and take effect only in save_png().
    direction_ = *d;
    mirror_ = mirror == 1;
    return {};
}

std::string TsplPrinter::reference(const std::vector<TsplArg>& args) {
    if (auto bad = check_count(args, 2, 2); !bad.empty()) return bad;
    auto x = int_arg(args, 0, "x");
    if (!x) return x.error();
    auto y = int_arg(args, 1, "y");
    if (!y) return y.error();
    // These offsets move objects drawn later, never ones already drawn.
    ref_x_ = *x;
    ref_y_ = *y;
    return {};
}

std::string TsplPrinter::offset(const std::vector<TsplArg>& args) {
    if (auto bad = check_count(args, 1, 1); !bad.empty()) return bad;
    // OFFSET is checked only.
    if (auto m = length_arg(args, 0, "offset"); !m) return m.error();
    return {};
}

std::string TsplPrinter::set(const std::vector<TsplArg>& args) {
    // Media handling only (peel-off, cutter, tear-off): nothing shows on the label.
    static const std::vector<std::string> known = {"PEEL", "CUTTER", "PARTIAL_CUTTER", "TEAR", "BACK", "RIBBON", "HEAD"};
    // The parser splits only on commas, so "PEEL ON" arrives as one argument with a space inside.
    // Only the setting word before the space is checked.
    if (args.size() != 1 || args[0].quoted) return "expected SET <setting> <value>";
    const std::string words = upper(args[0].text);
    const auto space = words.find(' ');
    if (space == std::string::npos) return "expected SET <setting> <value>";
    const std::string setting = words.substr(0, space);
    if (std::find(known.begin(), known.end(), setting) == known.end()) return "unknown setting " + setting;
    return {};
}

std::string TsplPrinter::codepage(const std::vector<TsplArg>& args) {
    if (auto bad = check_count(args, 1, 1); !bad.empty()) return bad;
    const std::string page = upper(args[0].text);
    // Changes only text drawn afterwards; "utf-8" is accepted as well, since the name is
    // upper-cased.
    if (page == "1252") utf8_ = false;
    else if (page == "UTF-8") utf8_ = true;
    else return "unsupported code page " + args[0].text;
    return {};
}

std::string TsplPrinter::box(const std::vector<TsplArg>& args) {
    if (auto bad = check_count(args, 5, 6); !bad.empty()) return bad;
    int v[5];
    static const char* names[] = {"x", "y", "x end", "y end", "line thickness"};
    for (std::size_t i = 0; i < 5; ++i) {
        auto n = int_arg(args, i, names[i]);
        if (!n) return n.error();
        v[i] = *n;
    }
    // The corners may come in any order; min and abs turn them into a top-left point and a size.
    const int x = std::min(v[0], v[2]) + ref_x_, y = std::min(v[1], v[3]) + ref_y_;
    const int w = std::abs(v[2] - v[0]), h = std::abs(v[3] - v[1]), t = v[4];
    if (t < 1) return "bad line thickness";
    auto cr = draw_on(canvas_.get());
    cairo_set_fill_rule(cr.get(), CAIRO_FILL_RULE_EVEN_ODD);
    cairo_rectangle(cr.get(), x, y, w, h);
    // With the even-odd rule, the inner rectangle cuts a hole and leaves a frame t dots thick.
    // (10,10)-(110,60) with t = 5 gives a 100x50 outer and a 90x40 inner at (15,15). When 2t
    // reaches the width or height, the box is filled solid.
    if (2 * t < w && 2 * t < h) cairo_rectangle(cr.get(), x + t, y + t, w - 2 * t, h - 2 * t);
    cairo_fill(cr.get());
    return {};
}

std::string TsplPrinter::text(const std::vector<TsplArg>& args) {
    if (auto bad = check_count(args, 7, 8); !bad.empty()) return bad;
    auto x = int_arg(args, 0, "x");
    if (!x) return x.error();
    auto y = int_arg(args, 1, "y");
    if (!y) return y.error();
    if (!args[2].quoted) return "font name must be quoted";
    const std::string font = upper(args[2].text);
    auto rot = rotation_arg(args, 3);
    if (!rot) return rot.error();
    auto xm = int_arg(args, 4, "x multiplication");
    if (!xm) return xm.error();
    auto ym = int_arg(args, 5, "y multiplication");
    if (!ym) return ym.error();
    if (*xm < 1 || *ym < 1 || *ym > 500) return "bad multiplication";
    auto content = content_arg(args);
    if (!content) return content.error();

    // A TrueType font's y multiplication is its height in points; a bitmap font's
    // cell is scaled by it. The printer's ROMAN.TTF has Times metrics, which the
    // layouts' text positions rely on; fontconfig falls back to a serif font.
    const char* family = "Times";
    double px = 0;
    if (font.ends_with(".TTF")) {
        if (font != "ROMAN.TTF") family = "sans-serif";
        // Points become dots at 203/72 per point: ym 12 gives about 33.8 dots.
        px = *ym * dots_per_inch / 72.0;
    } else if (auto cell = bitmap_font_height(font)) {
        if (*xm > 10 || *ym > 10) return "bad multiplication";
        family = "monospace";
        // Font "3" with ym 2 gives 48 dots.
        px = *cell * *ym;
    } else {
        return "unknown font " + args[2].text;
    }

    auto cr = draw_on(canvas_.get());
    cairo_font_options_t* options = cairo_font_options_create();
    // Text is drawn without antialiasing as well, matching the solid shapes.
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_NONE);
    cairo_set_font_options(cr.get(), options);
    cairo_font_options_destroy(options);
    cairo_select_font_face(cr.get(), family, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr.get(), px);
    cairo_font_extents_t extents;
    cairo_font_extents(cr.get(), &extents);
    // (x, y) is the top left of the text; rotation turns it clockwise about that point.
    cairo_translate(cr.get(), *x + ref_x_, *y + ref_y_);
    cairo_rotate(cr.get(), *rot * std::numbers::pi / 180.0);
    // The baseline sits one ascent below the origin, so (x, y) marks the text's top rather than
    // its baseline.
    cairo_move_to(cr.get(), 0, extents.ascent);
    // The bytes are read in the code page in force when TEXT runs.
    cairo_show_text(cr.get(), to_utf8(*content).c_str());
    return {};
}

std::string TsplPrinter::dmatrix(const std::vector<TsplArg>& args) {
    if (args.size() < 5) return "expected at least 5 arguments, got " + std::to_string(args.size());
    int v[4];
    static const char* names[] = {"x", "y", "width", "height"};
    for (std::size_t i = 0; i < 4; ++i) {
        auto n = int_arg(args, i, names[i]);
        if (!n) return n.error();
        v[i] = *n;
    }
    auto content = content_arg(args);
    if (!content) return content.error();

    // Optional: c# escape character, x# module size, r# rotation, a# shape, then rows and columns.
    int module = 0, rot = 0;
    std::vector<int> shape;
    // The arguments between the four numbers and the content are optional words. A leading C, X, R
    // or A marks a keyed option; others are read as rows then columns. For `DMATRIX
    // 10,10,200,200,x8,"ABC"` the module size is 8.
    for (std::size_t i = 4; i + 1 < args.size(); ++i) {
        const std::string& t = args[i].text;
        const char key = t.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
        if (key == 'C' || key == 'X' || key == 'R' || key == 'A') {
            // The text after the key letter is read as an unquoted number, so "r90" gives rotation
            // 90.
            const std::vector<TsplArg> value = {{t.substr(1), false}};
            auto n = key == 'R' ? rotation_arg(value, 0) : int_arg(value, 0, "DMATRIX option");
            if (!n) return n.error();
            if (key == 'X') module = *n;
            if (key == 'R') rot = *n;
        } else {
            auto n = int_arg(args, i, "rows or columns");
            if (!n) return n.error();
            shape.push_back(*n);
        }
    }
    if (shape.size() != 0 && shape.size() != 2) return "expected both rows and columns";
    // Without a shape both rows and cols are 0.
    const int rows = shape.empty() ? 0 : shape[0], cols = shape.empty() ? 0 : shape[1];

    auto code = encode_datamatrix(*content, rows, cols);
    if (!code) return code.error();
    const ModuleMatrix& m = code->matrix;
    // With no X option, the module is the largest that fits the box, at least 1: a 200x100 box and
    // a 20x20 symbol give min(10, 5) = 5.
    if (module == 0) module = std::max(1, std::min(v[2] / m.cols, v[3] / m.rows));
    if (module < 1 || module > 100) return "bad module size";
    draw_matrix(canvas_.get(), m, v[0] + ref_x_, v[1] + ref_y_, module, rot);

    const std::string drawn = std::to_string(m.rows) + "x" + std::to_string(m.cols);
    // The symbol is drawn before these checks, so a reported mismatch or overflow still leaves it
    // on the label.
    if (code->fitted) return "content does not fit " + std::to_string(rows) + "x" + std::to_string(cols) + " modules, drawn as " + drawn;
    if (m.cols * module > v[2] || m.rows * module > v[3]) return "symbol of " + drawn + " modules exceeds its box";
    return {};
}

std::string TsplPrinter::qrcode(const std::vector<TsplArg>& args) {
    if (auto bad = check_count(args, 7, 9); !bad.empty()) return bad;
    auto x = int_arg(args, 0, "x");
    if (!x) return x.error();
    auto y = int_arg(args, 1, "y");
    if (!y) return y.error();
    const std::string level = upper(args[2].text);
    // Only the length is checked here; encode_qr() receives the letter and returns any error from
    // it.
    if (level.size() != 1) return "bad error correction level \"" + args[2].text + "\"";
    auto cell = int_arg(args, 3, "cell width");
    if (!cell) return cell.error();
    if (*cell < 1 || *cell > 10) return "bad cell width";
    const std::string mode = upper(args[4].text);
    if (mode != "A" && mode != "M") return "bad mode \"" + args[4].text + "\"";
    auto rot = rotation_arg(args, 5);
    if (!rot) return rot.error();
    // Options run from the seventh argument up to, but not including, the quoted content; M1, M2
    // and S0 to S8 are accepted but do not change the drawing.
    for (std::size_t i = 6; i + 1 < args.size(); ++i) {
        const std::string t = upper(args[i].text);
        // Model 2 is the only model drawn; the mask is the encoder's choice, as
        // every mask reads back the same content.
        if (t != "M1" && t != "M2" && !(t.size() == 2 && t[0] == 'S' && t[1] >= '0' && t[1] <= '8'))
            return "bad QRCODE option \"" + args[i].text + "\"";
    }
    auto content = content_arg(args);
    if (!content) return content.error();

    auto code = encode_qr(*content, level[0]);
    if (!code) return code.error();
    draw_matrix(canvas_.get(), *code, *x + ref_x_, *y + ref_y_, *cell, *rot);
    // Mode M is drawn the same as A, and the notice is returned as the problem text.
    return mode == "M" ? "manual mode drawn as automatic" : std::string();
}

std::string TsplPrinter::print(const std::vector<TsplArg>& args) {
    // The counts are only checked; the print flag itself was set by run().
    if (auto bad = check_count(args, 1, 2); !bad.empty()) return bad;
    for (std::size_t i = 0; i < args.size(); ++i) {
        auto n = int_arg(args, i, i == 0 ? "number of sets" : "number of copies");
        if (!n) return n.error();
        if (*n < 1) return "bad PRINT count";
    }
    return {};
}

void TsplPrinter::new_canvas(int width, int height) {
    // A fresh RGB24 surface replaces the old one, and clear() paints it white.
    canvas_.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    clear();
}

void TsplPrinter::clear() {
    // Paints the whole canvas white; CLS does this without changing the label size.
    Cairo cr(cairo_create(canvas_.get()));
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
}

std::string TsplPrinter::to_utf8(std::string_view bytes) const {
    return utf8_ ? valid_utf8(bytes) : cp1252_to_utf8(bytes);
}

std::expected<void, std::string> TsplPrinter::save_png(const std::filesystem::path& path) const {
    const int w = width_dots(), h = height_dots();
    // The canvas is copied into a new surface of the same size, so it stays untouched and can be
    // saved again.
    Surface out(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h));
    {
        Cairo cr(cairo_create(out.get()));
        // DIRECTION 1 feeds the label the other way round; mirror flips it sideways.
        if (direction_ == 1) {
            // The translate and scale by -1, -1 turn the label half a turn. When mirror is also
            // set, the horizontal flip composes with it.
            cairo_translate(cr.get(), w, h);
            cairo_scale(cr.get(), -1, -1);
        }
        if (mirror_) {
            cairo_translate(cr.get(), w, 0);
            cairo_scale(cr.get(), -1, 1);
        }
        // The inner scope destroys the context before the surface is written.
        cairo_set_source_surface(cr.get(), canvas_.get(), 0, 0);
        cairo_paint(cr.get());
    }
    const auto status = cairo_surface_write_to_png(out.get(), path.c_str());
    if (status != CAIRO_STATUS_SUCCESS) return std::unexpected("cannot write " + path.string() + ": " + cairo_status_to_string(status));
    return {};
}

}  // namespace cell_sim
