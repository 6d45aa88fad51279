#pragma once
// The simulated label printer: takes TSPL from its line (a pty or a unix
// socket), runs each line as it arrives, and on every PRINT writes the finished label
// to DIR/labels/label-NNNN.png, with the bytes of that job beside it in
// label-NNNN.tspl. Lines it does not understand go to DIR/printer.log; no
// input stops it.

#include "line.hpp"
#include "line_log.hpp"
#include "tspl.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace cell_sim {

class PrinterSim {
public:
    PrinterSim(std::filesystem::path labels_dir, LineLog log);

    // Serves the printer on `line` until `stop_fd` becomes readable. When a peer goes, the
    // job it left unfinished (its bytes and the line being received) is dropped, with a note in
    // the log; the printer's settings and image buffer stay, as on the printer.
    void serve(Line& line, int stop_fd);

    // Takes received bytes: splits them into lines and jobs.
    void on_bytes(std::string_view bytes);

private:
    void on_line(std::string_view line);
    void on_peer_gone();
    void finish_job();
    std::string label_name() const;

    std::filesystem::path labels_dir_;
    LineLog log_;
    TsplPrinter printer_;
    std::string line_;         // the line being received
    bool skipping_ = false;    // dropping the rest of an overlong line
    std::string job_bytes_;    // every byte since the previous PRINT line
    int job_line_ = 0;         // line number inside the current job
    int next_label_ = 1;
};

}  // namespace cell_sim
