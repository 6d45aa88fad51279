/*
 * Receives TSPL bytes, splits them into lines, hands each line to TsplPrinter and saves a label
 * whenever a line triggers printing. on_bytes keeps line_ for the line in progress and job_bytes_
 * for every byte since the last print, and caps both so endless input cannot grow them without
 * bound. finish_job writes the job's bytes to label-NNNN.tspl, writes the image to a temporary
 * file renamed to label-NNNN.png, then advances the number. on_peer_gone discards the partial job,
 * while the printer's own state stays. Problems go to the log and none end serve.
 */
#include "printer_sim.hpp"

#include "escape.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <system_error>

namespace cell_sim {

namespace {

// No TSPL line is this long; beyond it the bytes are noise and are dropped.
constexpr std::size_t max_line_bytes = 64 * 1024;
// A job that never reaches PRINT keeps at most this much for its .tspl file.
constexpr std::size_t max_job_bytes = 4 * 1024 * 1024;

// Zero-pads to four digits: 7 gives "0007", while 12345 stays "12345", so numbering goes on past
// 9999.
std::string four_digits(int n) {
    std::string s = std::to_string(n);
    return s.size() < 4 ? std::string(4 - s.size(), '0') + s : s;
}

// The number after the highest label-NNNN file already in `dir`, so a restart
// adds labels instead of overwriting them.
int next_free_label(const std::filesystem::path& dir) {
    // An unreadable folder leaves highest at 0, so numbering starts at 1.
    int highest = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        // stem drops the extension, so label-0012.png and label-0012.tspl both give 12. Hidden
        // ".label-" temporaries do not match the prefix.
        const std::string name = entry.path().stem().string();
        // At least seven characters guarantees one character after "label-"; stoi reads the
        // leading digits, and a name without them throws and is skipped.
        if (name.size() < 7 || !name.starts_with("label-")) continue;
        try {
            highest = std::max(highest, std::stoi(name.substr(6)));
        } catch (const std::exception&) {
        }
    }
    return highest + 1;
}

}  // namespace

// next_free_label reads labels_dir_, which is declared and so initialised before next_label_;
// reordering those members would pass it an empty path.
PrinterSim::PrinterSim(std::filesystem::path labels_dir, LineLog log)
    : labels_dir_(std::move(labels_dir)), log_(std::move(log)), next_label_(next_free_label(labels_dir_)) {}

void PrinterSim::serve(Line& line, int stop_fd) {
    for (;;) {
        // No timeout: only stop ends the loop, and idle events are simply waited past.
        const auto event = line.wait(stop_fd, -1);
        if (event == Line::Event::stop) return;
        if (event == Line::Event::bytes) on_bytes(line.received());
        if (event == Line::Event::peer_gone) on_peer_gone();
    }
}

void PrinterSim::on_peer_gone() {
    if (!job_bytes_.empty())
        log_.line(label_name() + ": connection ended, " + std::to_string(job_bytes_.size()) + " bytes of an unfinished job dropped");
    job_bytes_.clear();
    job_line_ = 0;
    line_.clear();
    skipping_ = false;
}

void PrinterSim::on_bytes(std::string_view bytes) {
    for (char c : bytes) {
        // Bytes past max_job_bytes are still parsed and printed but are no longer kept, so that
        // job's .tspl file holds only its first 4 MiB.
        if (job_bytes_.size() < max_job_bytes) job_bytes_ += c;
        if (c == '\n') {
            if (!skipping_) {
                // The CR of a CRLF ending is stripped, so "PRINT 1\r\n" and "PRINT 1\n" run alike.
                if (!line_.empty() && line_.back() == '\r') line_.pop_back();
                on_line(line_);
            }
            line_.clear();
            // The newline ends the skip, so the line after an overlong one is parsed normally.
            skipping_ = false;
        } else if (!skipping_) {
            line_ += c;
            if (line_.size() > max_line_bytes) {
                // An overlong line still counts, so the line numbers in later log entries match
                // the job's lines.
                ++job_line_;
                log_.line(label_name() + " line " + std::to_string(job_line_) + ": line too long, dropped");
                line_.clear();
                skipping_ = true;
            }
        }
    }
}

void PrinterSim::on_line(std::string_view line) {
    ++job_line_;
    const auto result = printer_.execute(line);
    if (!result.problem.empty())
        log_.line(label_name() + " line " + std::to_string(job_line_) + ": " + result.problem + ": " + escape_bytes(line));
    if (result.print) finish_job();
}

void PrinterSim::finish_job() {
    const std::string name = label_name();
    const auto tspl_path = labels_dir_ / (name + ".tspl");
    const auto png_path = labels_dir_ / (name + ".png");
    const auto png_tmp = labels_dir_ / ("." + name + ".png.tmp");

    // The .tspl is written and closed before the PNG exists, so it is already in place when the
    // PNG appears.
    std::ofstream(tspl_path, std::ios::binary | std::ios::trunc) << job_bytes_;
    // The PNG appears last and whole: a label file that exists is complete.
    if (auto saved = printer_.save_png(png_tmp); !saved) {
        log_.line(name + ": " + saved.error());
    } else if (::rename(png_tmp.c_str(), png_path.c_str()) != 0) {
        log_.line(name + ": cannot rename " + png_tmp.string() + ": " + std::strerror(errno));
    } else {
        log_.line(name + ": printed " + std::to_string(printer_.width_dots()) + "x" + std::to_string(printer_.height_dots()) +
                  " dots, " + std::to_string(job_line_) + " lines");
        std::cout << "cell-sim: label " << png_path.string() << std::endl;  // so a person sees where it is
    }
    // The job is reset and the number advanced even when saving failed, so the next job never
    // reuses a failed label's number.
    job_bytes_.clear();
    job_line_ = 0;
    ++next_label_;
}

// Names the label now being received, so a job's log entries carry the number its files will get.
std::string PrinterSim::label_name() const { return "label-" + four_digits(next_label_); }

}  // namespace cell_sim
