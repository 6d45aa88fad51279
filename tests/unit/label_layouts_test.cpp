/*
 * Pins the printer programs that label_layouts::label_lines builds for each layout, line for line,
 * against hand-written expected programs. Also checks how choose_layout maps a size text to a
 * layout, and how tspl_string_value makes values safe to insert. Every expected program is the
 * size line, then the shared setup lines, then the layout's body, so the first body line is always
 * at index 11. Quotes in values become \[\"] and line-break characters are dropped, so no value
 * can close its string or start a new command.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "devices/label_layouts.hpp"

using label_layouts::Layout;
using label_layouts::LabelValues;

namespace {

// Each field holds a distinct text, so where it appears in an expected program shows which field
// the layout uses. B and C print only qrdata; A and D also print fc, datee, sno and wo.
const LabelValues values{
    .qrdata = "P-100FC7WO4202-03-2024123456",
    .datee = "02-03-2024",
    .fc = "FC7",
    .wo = "WO42",
    .sno = "123456",
};

// Ten lines shared by every layout, placed right after the SIZE line.
const std::vector<std::string> setup = {
    "GAP 3 mm, 0 mm", "DIRECTION 0,0",  "REFERENCE 0,0",          "OFFSET 0 mm", "SET PEEL OFF",
    "SET CUTTER OFF", "SET PARTIAL_CUTTER OFF", "SET TEAR ON", "ON",          "CLS",
};

// The size line at index 0 and the ten setup lines at 1 to 10 put every body line at index 11 or
// later, which the index-based checks below rely on.
std::vector<std::string> program(const std::string& size_line, const std::vector<std::string>& body) {
    std::vector<std::string> lines{size_line};
    lines.insert(lines.end(), setup.begin(), setup.end());
    lines.insert(lines.end(), body.begin(), body.end());
    return lines;
}

// One layout paired with the exact lines label_lines must return for it.
struct Golden {
    Layout layout;
    std::vector<std::string> lines;
};

// Written out line by line from the printer's label programs, for the values above.
const Golden golden[] = {
    {Layout::A, program("SIZE 80.1 mm, 10 mm",
                        {
                            "DMATRIX 560,8,64,64,x2,24,24,\"P-100FC7WO4202-03-2024123456\"",
                            "BOX 299,13,361,66,3",
                            "CODEPAGE 1252",
                            "TEXT 345,51,\"ROMAN.TTF\",180,1,8,\"OK\"",
                            "TEXT 276,68,\"ROMAN.TTF\",180,1,8,\"FC7\"",
                            "TEXT 276,32,\"ROMAN.TTF\",180,1,8,\"02-03-2024\"",
                            "TEXT 135,32,\"ROMAN.TTF\",180,1,8,\"123456\"",
                            "TEXT 135,68,\"ROMAN.TTF\",180,1,8,\"WO42\"",
                            "PRINT 1,1",
                        })},
    {Layout::B, program("SIZE 38 mm, 20 mm",
                        {
                            "DMATRIX 120,35,93,93,x2,22,22,\"P-100FC7WO4202-03-2024123456\"",
                            "CODEPAGE 1252",
                            "PRINT 1,1",
                        })},
    {Layout::C, program("SIZE 38 mm, 20 mm",
                        {
                            "DMATRIX 200,35,93,93,x2,22,22,\"P-100FC7WO4202-03-2024123456\"",
                            "CODEPAGE 1252",
                            "PRINT 1,1",
                        })},
    {Layout::D, program("SIZE 47.5 mm, 25 mm",
                        {
                            "CODEPAGE 1252",
                            "TEXT 325,182,\"ROMAN.TTF\",180,1,12,\"SNO:\"",
                            "QRCODE 110,174,L,4,A,180,M2,S7,\"P-100FC7WO4202-03-2024123456\"",
                            "TEXT 325,144,\"ROMAN.TTF\",180,1,12,\"FC:\"",
                            "TEXT 325,94,\"ROMAN.TTF\",180,1,12,\"WO:\"",
                            "TEXT 325,43,\"ROMAN.TTF\",180,1,12,\"DATE:\"",
                            "TEXT 249,182,\"ROMAN.TTF\",180,1,12,\"123456\"",
                            "TEXT 262,144,\"ROMAN.TTF\",180,1,12,\"FC7\"",
                            "TEXT 262,94,\"ROMAN.TTF\",180,1,12,\"WO42\"",
                            "TEXT 224,43,\"ROMAN.TTF\",180,1,12,\"02-03-2024\"",
                            "PRINT 1,1",
                        })},
};

}  // namespace

TEST(LabelLayouts, EveryLayoutIsItsProgramLineForLine) {
    // Each count is 1 size line plus 10 setup lines plus the body: bodies of 9, 3, 3 and 11 lines
    // give 20, 14, 14 and 22. This is a check that does not depend on the golden table.
    const std::size_t line_counts[] = {20, 14, 14, 22};
    for (std::size_t i = 0; i < std::size(golden); ++i) {
        // Names the layout by letter, which assumes golden lists A to D in that order.
        SCOPED_TRACE("layout " + std::string(1, static_cast<char>('A' + i)));
        const auto lines = label_layouts::label_lines(golden[i].layout, values);
        EXPECT_EQ(lines, golden[i].lines);
        EXPECT_EQ(lines.size(), line_counts[i]);
    }
}

// Digits 1 to 5 are tried in order, and the first one found anywhere in the text decides. So "Size
// 53" gives B because 3 is tried before 5, and "9 2 5" gives A through its 2. Texts with none of
// these digits ("", "Size 6", "Size 0") fall back to A, and "size5" shows that the case of the
// word does not matter.
TEST(LabelLayouts, SizeChoosesTheLayoutByTheFirstDigitTried) {
    const struct {
        const char* size;
        Layout layout;
    } cases[] = {
        {"Size 1", Layout::A}, {"Size 2", Layout::A}, {"Size 3", Layout::B},  {"Size 4", Layout::C},
        {"Size 5", Layout::D}, {"", Layout::A},       {"Size", Layout::A},    {"Size 6", Layout::A},
        {"Size 0", Layout::A}, {"Size 35", Layout::B}, {"Size 53", Layout::B}, {"45", Layout::C},
        {"9 2 5", Layout::A},  {"size5", Layout::D},
    };
    for (const auto& c : cases) EXPECT_EQ(label_layouts::choose_layout(c.size), c.layout) << '"' << c.size << '"';
}

TEST(LabelLayouts, ValuesCannotEndTheirStringOrTheirLine) {
    const struct {
        const char* value;
        const char* inserted;
    } cases[] = {
        {"", ""},
        {"abc 123", "abc 123"},
        {"a\"b", "a\\[\"]b"},
        {"\"", "\\[\"]"},
        {"x\r\ny\rz\n", "xyz"},
        {"a\"\r\n,PRINT 9,9\"", "a\\[\"],PRINT 9,9\\[\"]"},
        {"back\\slash", "back\\slash"},
    };
    // A quote becomes the four characters \[\"], CR and LF are removed, and a backslash passes
    // unchanged. For example, "a\"\r\n,PRINT 9,9\"" ends up as one string with no line break, so
    // PRINT cannot start a new line.
    for (const auto& c : cases) EXPECT_EQ(label_layouts::tspl_string_value(c.value), c.inserted) << c.value;

    // Every inserted value, in every layout, goes through the same escaping.
    const LabelValues hostile{"q\"\r\n", "d\"\n", "f\"\r", "w\"", "s\"\n"};
    // Every field of hostile holds a quote and line-break characters. In every layout, each line
    // must end up with no CR or LF and with an even count of bare quotes, so every string it opens
    // is closed.
    for (Layout layout : {Layout::A, Layout::B, Layout::C, Layout::D}) {
        for (const std::string& line : label_layouts::label_lines(layout, hostile)) {
            EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
            std::string unescaped = line;
            // Removes each escape sequence, so only the quotes that delimit strings are counted.
            for (std::size_t at; (at = unescaped.find("\\[\"]")) != std::string::npos;) unescaped.erase(at, 4);
            EXPECT_EQ(std::count(unescaped.begin(), unescaped.end(), '"') % 2, 0) << line;
        }
    }
    // Only qrdata is set. Index 11 is B's first body line, its DMATRIX command.
    LabelValues quoted;
    quoted.qrdata = "q\"\r\n";
    EXPECT_EQ(label_layouts::label_lines(Layout::B, quoted)[11],
              "DMATRIX 120,35,93,93,x2,22,22,\"q\\[\"]\"");
}

TEST(LabelLayouts, EmptyQrDataLeavesNothingBetweenTheQuotes) {
    // Default values are empty strings, and the code commands still carry "" as their data.
    EXPECT_EQ(label_layouts::label_lines(Layout::A, {})[11], "DMATRIX 560,8,64,64,x2,24,24,\"\"");
    // In D, CODEPAGE and the first TEXT line come before QRCODE, which moves it to index 13.
    EXPECT_EQ(label_layouts::label_lines(Layout::D, {})[13], "QRCODE 110,174,L,4,A,180,M2,S7,\"\"");
}
