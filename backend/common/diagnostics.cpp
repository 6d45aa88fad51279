#include "common/diagnostics.hpp"

#include <cstdio>
#include <string>

#include "common/utf8.hpp"

namespace {

void write_line(std::FILE* stream, std::string_view line) {
    std::string text;
    for (char c : repair_utf8(line)) {
        if (c == '\0') text += "\xEF\xBF\xBD";
        else text += c;
    }
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

void print_line(std::string_view line) { write_line(stdout, line); }
void print_error_line(std::string_view line) { write_line(stderr, line); }
