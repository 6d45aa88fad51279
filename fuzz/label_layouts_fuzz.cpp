// The label programs of every layout with any values: each value stays inside its TSPL string
// on its own line, and the printer reads it back as sent, less its line breaks.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "checks.hpp"
#include "devices/label_layouts.hpp"

using label_layouts::Layout;

namespace {

// The layout a print size asks for: the first of the digits 1 to 5 that occurs in it.
Layout expected_layout(const std::string& size) {
    for (char digit : {'1', '2', '3', '4', '5'}) {
        if (size.find(digit) == std::string::npos) continue;
        if (digit <= '2') return Layout::A;
        return digit == '3' ? Layout::B : digit == '4' ? Layout::C : Layout::D;
    }
    return Layout::A;
}

// The strings of one TSPL command line as the printer reads them (\["] is a double quote inside a
// string), or nothing when a string is left open at the end of the line.
std::optional<std::vector<std::string>> tspl_strings(const std::string& line) {
    std::vector<std::string> strings;
    bool inside = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (!inside) {
            if (line[i] == '"') {
                inside = true;
                strings.emplace_back();
            }
        } else if (line.compare(i, 4, "\\[\"]") == 0) {
            strings.back() += '"';
            i += 3;
        } else if (line[i] == '"') {
            inside = false;
        } else {
            strings.back() += line[i];
        }
    }
    if (inside) return std::nullopt;
    return strings;
}

std::string without_line_breaks(std::string value) {
    std::erase(value, '\r');
    std::erase(value, '\n');
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string print_size = input.ConsumeRandomLengthString(16);
    label_layouts::LabelValues values;
    for (std::string* value : {&values.qrdata, &values.datee, &values.fc, &values.wo, &values.sno})
        *value = input.ConsumeRandomLengthString(400);

    const Layout layout = label_layouts::choose_layout(print_size);
    fuzz::require(layout == expected_layout(print_size), "the first digit of 1 to 5 in the size picks the layout", print_size);

    const std::vector<std::string> lines = label_layouts::label_lines(layout, values);
    static const std::vector<std::string> bare_programs[] = {
        label_layouts::label_lines(Layout::A, {}), label_layouts::label_lines(Layout::B, {}),
        label_layouts::label_lines(Layout::C, {}), label_layouts::label_lines(Layout::D, {})};
    const std::vector<std::string>& bare = bare_programs[static_cast<int>(layout)];
    fuzz::require(lines.size() == bare.size(), "the values do not change the number of lines");

    // The layout's value slots are the strings left empty when every value is empty; the printer
    // must read each value in one of them, and every other string as the layout has it.
    std::multiset<std::string> found, sent;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        fuzz::require(lines[i].find_first_of("\r\n") == std::string::npos, "no line break inside a line", lines[i]);
        const auto strings = tspl_strings(lines[i]);
        fuzz::require(strings.has_value(), "the quotes of a line are balanced", lines[i]);
        const auto slots = tspl_strings(bare[i]).value();
        fuzz::require(strings->size() == slots.size(), "a value adds no string to its line", lines[i]);
        for (std::size_t s = 0; s < slots.size(); ++s) {
            if (slots[s].empty()) found.insert((*strings)[s]);
            else fuzz::require((*strings)[s] == slots[s], "the layout's own strings stay as they are", lines[i]);
        }
    }
    sent.insert(without_line_breaks(values.qrdata));
    if (layout == Layout::A || layout == Layout::D)
        for (const std::string* value : {&values.datee, &values.fc, &values.wo, &values.sno})
            sent.insert(without_line_breaks(*value));
    fuzz::require(found == sent, "the printer reads each value once, as sent less its line breaks");
    return 0;
}
