#pragma once
// A TSPL interpreter that draws labels into an image buffer at 203 dpi
// (8 dots per mm), as the label printer does, and writes a printed label as PNG.
//
// Understood: SIZE, GAP, DIRECTION, REFERENCE, OFFSET, SET, ON, CLS, CODEPAGE,
// BOX, TEXT, DMATRIX, QRCODE, PRINT. Inside a quoted string \["] stands for one
// double quote. Settings and the image buffer persist across labels until
// changed (SIZE starts a new buffer, CLS clears it), as on the printer.

#include <cairo.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cell_sim {

struct TsplArg {
    std::string text;     // escapes resolved, surrounding quotes removed
    bool quoted = false;
};

struct TsplCommand {
    std::string name;     // upper case
    std::vector<TsplArg> args;
};

// Splits one command line (without its line end) into its name and arguments.
std::expected<TsplCommand, std::string> parse_tspl_line(std::string_view line);

class TsplPrinter {
public:
    TsplPrinter();

    struct LineResult {
        bool print = false;    // the line was PRINT: the buffer is a finished label
        std::string problem;   // why the line was not (fully) understood; empty when it was
    };
    // Runs one command line (without its line end). Never throws on bad input.
    LineResult execute(std::string_view line);

    // Writes the image buffer as the printer would print it (DIRECTION applied).
    std::expected<void, std::string> save_png(const std::filesystem::path& path) const;

    int width_dots() const;
    int height_dots() const;

private:
    struct SurfaceDeleter {
        void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
    };
    using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

    std::string run(const TsplCommand& cmd, bool& print);
    std::string size(const std::vector<TsplArg>& args);
    std::string gap(const std::vector<TsplArg>& args);
    std::string direction(const std::vector<TsplArg>& args);
    std::string reference(const std::vector<TsplArg>& args);
    std::string offset(const std::vector<TsplArg>& args);
    std::string set(const std::vector<TsplArg>& args);
    std::string codepage(const std::vector<TsplArg>& args);
    std::string box(const std::vector<TsplArg>& args);
    std::string text(const std::vector<TsplArg>& args);
    std::string dmatrix(const std::vector<TsplArg>& args);
    std::string qrcode(const std::vector<TsplArg>& args);
    std::string print(const std::vector<TsplArg>& args);

    void new_canvas(int width, int height);
    void clear();
    std::string to_utf8(std::string_view bytes) const;

    Surface canvas_;
    int ref_x_ = 0;
    int ref_y_ = 0;
    int direction_ = 0;
    bool mirror_ = false;
    bool utf8_ = false;    // CODEPAGE UTF-8; otherwise texts are Windows-1252
};

}  // namespace cell_sim
