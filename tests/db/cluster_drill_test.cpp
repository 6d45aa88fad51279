// The stations of a plant on a real three-node Galera cluster (tools/private-cluster): a node
// outside the majority is passed over, a commit cut off from the cluster runs again on the next
// node, and a short drill kills, restarts, freezes, thaws and cuts off nodes while stations run
// cycles through the command table. bench/cluster_drill_bench runs the long one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "bridge/station_context.hpp"
#include "reports/reports.hpp"
#include "support/cluster_drill.hpp"

namespace {

class ClusterDrill : public ::testing::Test {
protected:
    static void SetUpTestSuite() { cluster = std::make_unique<test_cluster::Cluster>(kStations); }
    static void TearDownTestSuite() { cluster.reset(); }

    static constexpr int kStations = 4;
    static inline std::unique_ptr<test_cluster::Cluster> cluster;
};

// Station 3's list begins at node 3. Its transaction has written when the node is cut off from the
// others; the commit fails (the node is outside the primary component, nothing committed) and the
// work runs again, whole, on the next node: the counter goes up once.
void commit_cut_off_runs_again(const test_cluster::Cluster& cluster) {
    bridge::StationContext station(
        bridge::StationPlaces::with_settings(cluster.settings_of(3), (cluster.folder() / "cut-commit").string()));
    ASSERT_TRUE(reports::get_or_insert_test_result_count(station.database, "CUT").has_value());
    int runs = 0;
    unsigned refused = 0;
    std::string refusal;
    auto raised = station.database.with_retry([&](db::Connection& conn) -> Result<void> {
        ++runs;
        if (auto begun = conn.query("START TRANSACTION"); !begun) return fail(begun.error());
        if (auto up = conn.execute("UPDATE part_add SET pass_ = pass_ + 1 WHERE part_name = 'CUT'"); !up)
            return fail(up.error());
        if (runs == 1) {
            cluster.node(3, "cut");
            // Longer than the others wait for a silent member (the README's settings).
            std::this_thread::sleep_for(std::chrono::seconds(5));
        }
        auto committed = conn.query("COMMIT");
        if (!committed && runs == 1) {
            refused = conn.error_code();
            refusal = committed.error();
        }
        if (!committed) return fail(committed.error());
        return {};
    });
    cluster.node(3, "mend");
    std::cout << "the cut-off commit answered " << refused << ": " << refusal << "\n";
    ASSERT_TRUE(raised) << raised.error();
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(refused == 1180 || refused == 1213 || refused == 1047) << refused << " " << refusal;
    auto counts = reports::get_or_insert_test_result_count(station.database, "CUT");
    ASSERT_TRUE(counts) << counts.error();
    EXPECT_EQ(counts->pass, 1);
    cluster.wait_synced();
}

}  // namespace

// One cluster for all, as it takes a minute to start. First, station 1's list starts at node 1:
// cut off from the others, node 1 still takes connections but refuses statements (1047), and the
// station works on the next node instead. Then a commit cut off from the cluster (as root). Then
// the drill.
TEST_F(ClusterDrill, NoReportIsLostOrDoubledAndNoCounterDriftsWhileNodesFail) {
    {
        bridge::StationContext station(
            bridge::StationPlaces::with_settings(cluster->settings_of(1), (cluster->folder() / "isolated").string()));
        cluster->node(1, "isolate");
        // The node notices the lost majority within a few seconds: until then it is still ready.
        std::this_thread::sleep_for(std::chrono::seconds(6));
        auto counts = reports::get_or_insert_test_result_count(station.database, "ISOLATED");
        auto conn = station.database.connect();
        cluster->node(1, "rejoin");
        ASSERT_TRUE(counts) << counts.error();
        ASSERT_TRUE(conn) << conn.error();
        auto node = conn->query_first("SELECT @@wsrep_node_name");
        ASSERT_TRUE(node && *node);
        EXPECT_EQ((*node)->text(0).value_or(""), "node2");
        cluster->wait_synced();
    }
    if (geteuid() == 0) commit_cut_off_runs_again(*cluster);

    // Commands keep working while two servers run: no report waits on disk, no raise fails, no
    // count read from a node that was just thawed misses a raise.
    // The stations' own progress lines (thousands of them) would bury the figures.
    testing::internal::CaptureStdout();
    const auto figures = test_cluster::run_drill(*cluster, {.stations = kStations, .length = std::chrono::seconds(60)});
    testing::internal::GetCapturedStdout();
    std::cout << test_cluster::describe(figures);
    EXPECT_GT(figures.cycles, 0);
    EXPECT_EQ(figures.lost, 0);
    EXPECT_EQ(figures.doubled, 0);
    EXPECT_EQ(figures.counter_mismatches, 0);
    EXPECT_EQ(figures.reports, figures.cycles);
    EXPECT_EQ(figures.kept, 0);
    EXPECT_EQ(figures.failed_counts, 0);
    EXPECT_EQ(figures.stale_reads, 0);
    EXPECT_TRUE(figures.problems.empty());
    EXPECT_LT(figures.longest_wait, 2 * db::kCommandTime);
}

// The private cluster runs the configuration the README gives a plant's servers.
TEST(ClusterConfiguration, TheReadmeShowsTheServersConfigurationFile) {
    const std::filesystem::path root = test_cluster::source_tree();
    std::stringstream file, readme;
    file << std::ifstream(root / "packaging/galera/60-galera.cnf").rdbuf();
    readme << std::ifstream(root / "README.md").rdbuf();
    ASSERT_FALSE(file.str().empty());
    EXPECT_NE(readme.str().find("```ini\n" + file.str() + "```\n"), std::string::npos)
        << "README.md does not show packaging/galera/60-galera.cnf as it is";
}
