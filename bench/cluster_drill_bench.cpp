// The drill of a plant's stations on a three-node Galera cluster, long: many stations, minutes of
// cycles through the command table while one node is killed (SIGKILL) and started again and
// another frozen (SIGSTOP) and thawed (SIGCONT), and the third cut off from the others by the network.
// tests/db/cluster_drill_test runs a short one.
//
// Method. tools/private-cluster starts a cluster of this process on the loopback address and a
// station database on it for each station (test_cluster::Cluster); each station, a thread with
// its own station context and dispatcher, runs cycles of get_or_insert_test_result_count,
// update_test_result_count and save_report_to_db (a fresh report key each) until the drill's
// length has passed (test_cluster::run_drill). Figures: cycles ended, reports stored, reports lost
// or doubled (goal 0), counters that differ from their reports (goal 0), raises, reports that went
// through the kept-reports file (goal 0: two nodes always run), counts read at the thaw that miss a
// raise (goal 0), and the commands' median, p99 and longest wait, calm and under each fault.
//
//   cluster_drill_bench [STATIONS [SECONDS]]     default 30 stations, 300 s
// The figures go to standard error; standard output carries the stations' own chatter.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "support/cluster_drill.hpp"

int main(int argc, char** argv) {
    const int stations = argc > 1 ? std::atoi(argv[1]) : 30;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 300;
    if (stations < 1 || seconds < 30) {
        std::cerr << "usage: cluster_drill_bench [STATIONS [SECONDS]] (at least 1 station and 30 s)\n";
        return 2;
    }
    test_cluster::Cluster cluster(stations);
    const auto figures = test_cluster::run_drill(cluster, {.stations = stations, .length = std::chrono::seconds(seconds)});
    std::cerr << test_cluster::describe(figures);
    return 0;
}
