#pragma once
// PASS cycles on the run page through the real window (the page test harness) against the
// simulated cell: the steps the run page benchmarks share. A benchmark starts each cycle its own
// way (a tap on Start, or the cycle-start input going high), waits for the PASS verdict, then
// scans the printed label back, which readies the page for the next cycle.
#include <string>

#include "common/result.hpp"
#include "support/cell_sim.hpp"
#include "ui/harness.hpp"

namespace cycle_driver {

// The benchmark's one argument, [CYCLES] (`default_cycles` without it); 0 after printing the usage
// when it is not a positive count. Readies GoogleTest first, so that a failed harness step is
// printed.
int cycles_from_arguments(int argc, char** argv, int default_cycles);

// Empties the station database and sets it up for PASS cycles of `part` (also the tester's
// program): the tester and printer ports, the cycle setting (`by_input`: the cycle-start input
// starts a cycle), Data Matrix labels, the part itself and a logged-in admin.
void set_up_station(const std::string& part, const std::string& tester_port, const std::string& printer_port,
                    bool by_input);

// Opens the run page and selects its one part; returns once Start is enabled.
Result<void> open_with_part(PageHarness& page);

// Waits for the cycle's PASS verdict, the scan field focused for the label.
Result<void> wait_for_pass(PageHarness& page);

// Types the serial of label `cycle` (from the job the simulated printer received) into the scan
// field followed by Enter, as the scanner does, and waits until the page shows `cycle` passes
// with Start enabled and the log cleared.
Result<void> scan_label_back(PageHarness& page, const cell_sim::SimulatedCell& cell, int cycle);

}  // namespace cycle_driver
