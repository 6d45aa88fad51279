#pragma once
// A plant's stations on a three-node Galera cluster, and the drill that runs them while nodes fail.
//
//   test_cluster::Cluster cluster(4);            // tools/private-cluster: three nodes, four station databases
//   auto figures = test_cluster::run_drill(cluster, {.stations = 4, .length = std::chrono::seconds(50)});
//
// Each simulated station has its own station database on the cluster, its own settings file
// (naming all three nodes, its list starting at a node of its own) and its own kept-reports file,
// and, once it has read its part's counts (as the page does when a part is picked), runs cycles
// through the real command table and dispatcher, each ending as the run page ends
// it (support/run_page_steps.hpp): the cycle's report (save_report_to_db, a fresh report key
// each), the raise of its counter (update_test_result_count) and the counts read back
// (get_or_insert_test_result_count). Meanwhile one node is killed
// (SIGKILL) and started again, another is frozen (SIGSTOP) and thawed (SIGCONT), a station's count
// is read the moment it thaws, and the third is cut off from the others by the network (as root).
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace test_cluster {

// A private cluster of this process, started by the constructor and stopped, its folder removed,
// by the destructor (tools/private-cluster). Throws when it cannot start.
class Cluster {
public:
    explicit Cluster(int stations);
    ~Cluster();
    Cluster(const Cluster&) = delete;
    Cluster& operator=(const Cluster&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    // Station `k`'s settings file (1 ≤ k ≤ stations).
    std::filesystem::path settings_of(int k) const;
    // Node n (1, 2, 3): "kill", "start" (returns once it is synced), "freeze", "thaw", "cut", "mend".
    void node(int n, const std::string& action) const;
    // Returns once every running node is a synced member of the cluster.
    void wait_synced() const;

private:
    std::filesystem::path folder_;
};

struct DrillPlan {
    int stations = 4;
    std::chrono::seconds length{50};  // of the cycling, faults included
};

// What the drill found. A cycle "ended" when all of its three commands answered (with a value or
// an error); every such cycle must have exactly one report once the kept reports are stored, and
// every counter must equal the reports of its result.
// The latencies of the commands that began in one phase of the drill: calm, or under one fault.
struct PhaseFigures {
    std::string phase;
    int commands = 0;
    std::chrono::milliseconds median{0}, p99{0}, longest{0};
};

struct DrillFigures {
    int stations = 0;
    std::chrono::milliseconds duration{0};
    int cycles = 0;
    int reports = 0;
    int kept = 0;           // saves that answered an error: the report went to the kept-reports file
    int failed_counts = 0;  // raises that answered an error
    int lost = 0;           // ended cycles without a report
    int doubled = 0;        // reports beyond the first of a cycle
    int counter_mismatches = 0;
    int raises = 0;         // counter raises that answered success
    int stale_reads = 0;    // counts read right after a thaw that missed the station's own raises
    std::chrono::milliseconds longest_wait{0};  // the longest a station waited for one command
    std::string longest_command;
    std::vector<PhaseFigures> phases;           // calm first, then each fault
    std::vector<std::string> events;            // the faults, each with its time since the start
    std::vector<std::string> problems;          // what the check found wrong, one line each
};

DrillFigures run_drill(const Cluster& cluster, const DrillPlan& plan);

// The source tree the private cluster's script and its server configuration come from.
std::filesystem::path source_tree();

// The figures as lines of text, for a person.
std::string describe(const DrillFigures& figures);

}  // namespace test_cluster
