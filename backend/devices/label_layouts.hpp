#pragma once
// The four TSPL label programs the station prints, kept as data, and how a print size picks one.
#include <string>
#include <string_view>
#include <vector>

namespace label_layouts {

enum class Layout { A, B, C, D };

// The values a label program can carry.
struct LabelValues {
    std::string qrdata;
    std::string datee;
    std::string fc;
    std::string wo;
    std::string sno;
};

// The digits 1 to 5 are tried in that order; the first one found anywhere in `size` decides
// (1 and 2: A, 3: B, 4: C, 5: D). A size without any of them gets A.
Layout choose_layout(std::string_view size);

// The layout's command lines in sending order, values inserted, without line ends.
std::vector<std::string> label_lines(Layout layout, const LabelValues& values);

// A value as it goes between the double quotes of a TSPL string: a double quote becomes TSPL's
// escape \["], and carriage returns and line feeds are left out, so a value cannot end its string
// or its line.
std::string tspl_string_value(std::string_view value);

}  // namespace label_layouts
