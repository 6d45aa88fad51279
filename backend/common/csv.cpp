/*
 * Escapes one CSV cell. A cell with a comma, a quote or a line break is quoted and its inner
 * quotes are doubled, and a leading formula sign gets an apostrophe.
 */
#include "common/csv.hpp"

// Built by appending (workaround: gcc12-false-warnings, docs/workarounds.md).
std::string csv_cell(std::string_view text) {
    const bool formula = !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
    const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos;
    std::string cell;
    cell.reserve(text.size() + 3);
    if (quote) cell += '"';
    // The apostrophe goes inside the quotes: =a,b becomes "'=a,b".
    if (formula) cell += '\'';
    for (char c : text) {
        if (quote && c == '"') cell += '"';
        cell += c;
    }
    if (quote) cell += '"';
    return cell;
}
