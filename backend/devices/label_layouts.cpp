/*
 * Builds TSPL label programs as lists of command lines from constant tables. A layout picks its
 * SIZE line and its body table, and every program gets the shared set-up lines in between. Each
 * line's field, if it has one, is filled from LabelValues through tspl_string_value before the
 * line's closing text. choose_layout maps a size text to a layout, and label_lines does the
 * assembly; label_lines is the only way the tables leave this file.
 */
#include "devices/label_layouts.hpp"

#include <iterator>
#include <span>
#include <utility>

namespace label_layouts {

namespace {

// Which LabelValues member a line carries; none means the line is sent as its fixed text alone.
enum class Field { none, qrdata, datee, fc, wo, sno };

// One command line: its fixed text, then optionally a value and the text that closes it.
struct Line {
    std::string_view text;
    Field field = Field::none;
    // Appended whether or not a field is set; it is empty for the fixed lines.
    std::string_view closing = "";
};

// Every layout sends these ten lines right after its SIZE line.
constexpr Line setup_lines[] = {
    {"GAP 3 mm, 0 mm"},
    {"DIRECTION 0,0"},
    {"REFERENCE 0,0"},
    {"OFFSET 0 mm"},
    {"SET PEEL OFF"},
    {"SET CUTTER OFF"},
    {"SET PARTIAL_CUTTER OFF"},
    {"SET TEAR ON"},
    {"ON"},
    {"CLS"},
};

// 80.1 mm by 10 mm: Data Matrix code and five text fields.
constexpr Line layout_a[] = {
    {"DMATRIX 560,8,64,64,x2,24,24,\"", Field::qrdata, "\""},
    {"BOX 299,13,361,66,3"},
    {"CODEPAGE 1252"},
    {"TEXT 345,51,\"ROMAN.TTF\",180,1,8,\"OK\""},
    {"TEXT 276,68,\"ROMAN.TTF\",180,1,8,\"", Field::fc, "\""},
    {"TEXT 276,32,\"ROMAN.TTF\",180,1,8,\"", Field::datee, "\""},
    {"TEXT 135,32,\"ROMAN.TTF\",180,1,8,\"", Field::sno, "\""},
    {"TEXT 135,68,\"ROMAN.TTF\",180,1,8,\"", Field::wo, "\""},
    {"PRINT 1,1"},
};

// 38 mm by 20 mm: Data Matrix code at x 120.
constexpr Line layout_b[] = {
    {"DMATRIX 120,35,93,93,x2,22,22,\"", Field::qrdata, "\""},
    {"CODEPAGE 1252"},
    {"PRINT 1,1"},
};

// 38 mm by 20 mm: Data Matrix code at x 200.
constexpr Line layout_c[] = {
    {"DMATRIX 200,35,93,93,x2,22,22,\"", Field::qrdata, "\""},
    {"CODEPAGE 1252"},
    {"PRINT 1,1"},
};

// 47.5 mm by 25 mm: QR code and eight text fields.
constexpr Line layout_d[] = {
    {"CODEPAGE 1252"},
    {"TEXT 325,182,\"ROMAN.TTF\",180,1,12,\"SNO:\""},
    {"QRCODE 110,174,L,4,A,180,M2,S7,\"", Field::qrdata, "\""},
    {"TEXT 325,144,\"ROMAN.TTF\",180,1,12,\"FC:\""},
    {"TEXT 325,94,\"ROMAN.TTF\",180,1,12,\"WO:\""},
    {"TEXT 325,43,\"ROMAN.TTF\",180,1,12,\"DATE:\""},
    {"TEXT 249,182,\"ROMAN.TTF\",180,1,12,\"", Field::sno, "\""},
    {"TEXT 262,144,\"ROMAN.TTF\",180,1,12,\"", Field::fc, "\""},
    {"TEXT 262,94,\"ROMAN.TTF\",180,1,12,\"", Field::wo, "\""},
    {"TEXT 224,43,\"ROMAN.TTF\",180,1,12,\"", Field::datee, "\""},
    {"PRINT 1,1"},
};

// A layout's SIZE line, which label_lines sends first, and the body it sends after the set-up
// lines.
struct LayoutTable {
    std::string_view size_line;
    std::span<const Line> body;  // the lines after the set-up lines
};

LayoutTable table_of(Layout layout) {
    switch (layout) {
        case Layout::A: return {"SIZE 80.1 mm, 10 mm", layout_a};
        case Layout::B: return {"SIZE 38 mm, 20 mm", layout_b};
        case Layout::C: return {"SIZE 38 mm, 20 mm", layout_c};
        case Layout::D: return {"SIZE 47.5 mm, 25 mm", layout_d};
    }
    // Reached only for a value outside the four enumerators; it falls back to layout A, as
    // choose_layout does for an unmatched size.
    return {"SIZE 80.1 mm, 10 mm", layout_a};
}

const std::string& value_of(Field field, const LabelValues& values) {
    // A static empty string, so the returned reference stays valid after the call for Field::none.
    static const std::string none;
    switch (field) {
        case Field::none: return none;
        case Field::qrdata: return values.qrdata;
        case Field::datee: return values.datee;
        case Field::fc: return values.fc;
        case Field::wo: return values.wo;
        case Field::sno: return values.sno;
    }
    return none;
}

std::string render(const Line& line, const LabelValues& values) {
    std::string text(line.text);
    // The value is escaped before it goes between the quote that text opens and the one closing
    // adds, e.g. the value 12"X is sent as 12\["]X.
    if (line.field != Field::none) text += tspl_string_value(value_of(line.field, values));
    text += line.closing;
    return text;
}

}  // namespace

Layout choose_layout(std::string_view size) {
    constexpr std::pair<char, Layout> by_digit[] = {
        {'1', Layout::A}, {'2', Layout::A}, {'3', Layout::B}, {'4', Layout::C}, {'5', Layout::D},
    };
    // Order matters: the size "25" contains '2', which is tried before '5', so it gets layout A,
    // not D.
    for (const auto& [digit, layout] : by_digit)
        if (size.find(digit) != std::string_view::npos) return layout;
    return Layout::A;
}

std::vector<std::string> label_lines(Layout layout, const LabelValues& values) {
    const LayoutTable table = table_of(layout);
    std::vector<std::string> lines;
    // One SIZE line, the ten set-up lines and the body; layout A gives 1 + 10 + 9 = 20 lines.
    lines.reserve(1 + std::size(setup_lines) + table.body.size());
    lines.emplace_back(table.size_line);
    for (const Line& line : setup_lines) lines.push_back(render(line, values));
    for (const Line& line : table.body) lines.push_back(render(line, values));
    return lines;
}

std::string tspl_string_value(std::string_view value) {
    std::string text;
    text.reserve(value.size());
    for (char c : value) {
        if (c == '"')
            text += "\\[\"]";
        else if (c != '\r' && c != '\n')
            text += c;
    }
    return text;
}

}  // namespace label_layouts
