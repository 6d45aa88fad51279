#pragma once
// The commands' progress lines: plain text, one line per call, written whole in one write so that
// lines printed from worker threads never interleave. A line may carry a caller's text or a
// device's bytes: it is written as valid UTF-8 without NUL bytes (each becomes U+FFFD), so the
// journal and a reader of station-invoke's output always get text.
#include <string_view>

void print_line(std::string_view line);        // standard output
void print_error_line(std::string_view line);  // standard error
