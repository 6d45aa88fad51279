#pragma once
// `cell-sim run`: brings up the whole simulated cell in one folder and serves
// it until SIGINT or SIGTERM.
//
//   DIR/tester, DIR/printer   symlinks to the two pty slaves, or with `sockets`:
//   DIR/tester.sock,          unix sockets the two devices listen on instead,
//   DIR/printer.sock            each serving one connection at a time
//   DIR/tester.log            every line the tester received, escaped
//   DIR/printer.log           printed labels and lines the printer did not understand
//   DIR/labels/               label-NNNN.png and label-NNNN.tspl per printed label
//   DIR/gpio/                 one file per GPIO line
//   DIR/tester-verdicts       optional: forced verdicts, one per test
//   DIR/tester-script         optional: the shapes of the next replies, one per reply
//   DIR/tester-programs       optional: more known programs

#include "tester_sim.hpp"

#include <filesystem>

namespace cell_sim {

struct RunOptions {
    std::filesystem::path dir;
    TesterConfig tester;   // its dir is set from `dir`
    bool sockets = false;  // unix sockets instead of pseudo-terminals
};

// Returns the process exit status.
int run_cell(RunOptions options);

}  // namespace cell_sim
