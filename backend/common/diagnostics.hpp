#pragma once
// The commands' progress lines: plain text, one line per call, written whole in one write so that
// lines printed from worker threads never interleave. A line may carry a caller's text or a
// device's bytes: it is written as valid UTF-8 without NUL bytes (each becomes U+FFFD), so the
// journal and a reader of station-invoke's output always get text.
#include <chrono>
#include <string_view>

void print_line(std::string_view line);        // standard output
void print_error_line(std::string_view line);  // standard error

// For a program whose standard output goes to the journal (the station's window): a progress
// line already printed less than `repeat` ago is left out, and every `summary` at most one line
// says how many were. The input polls print the same few lines hundreds of times a second; each
// still shows once per `repeat`, and any other line at once. Error lines are never left out.
// Without a call every line is printed (station-invoke, the tests).
void fold_repeated_lines(std::chrono::milliseconds repeat, std::chrono::milliseconds summary);
