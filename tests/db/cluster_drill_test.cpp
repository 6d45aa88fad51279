// The stations of a plant on a real three-node Galera cluster (tools/private-cluster): a node
// outside the majority is passed over, and a short drill kills, restarts, freezes and thaws nodes
// while stations run cycles through the command table. bench/cluster_drill_bench runs the long one.
#include <gtest/gtest.h>

#include <iostream>
#include <thread>

#include "bridge/station_context.hpp"
#include "db/reports.hpp"
#include "support/cluster_drill.hpp"

namespace {

class ClusterDrill : public ::testing::Test {
protected:
    static void SetUpTestSuite() { cluster = std::make_unique<test_cluster::Cluster>(kStations); }
    static void TearDownTestSuite() { cluster.reset(); }

    static constexpr int kStations = 4;
    static inline std::unique_ptr<test_cluster::Cluster> cluster;
};

}  // namespace

// One cluster for both, as it takes a minute to start. First, station 1's list starts at node 1:
// cut off from the others, node 1 still takes connections but refuses statements (1047), and the
// station works on the next node instead. Then the drill.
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

    const auto figures = test_cluster::run_drill(*cluster, {.stations = kStations, .length = std::chrono::seconds(60)});
    std::cout << test_cluster::describe(figures);
    EXPECT_GT(figures.cycles, 0);
    EXPECT_EQ(figures.lost, 0);
    EXPECT_EQ(figures.doubled, 0);
    EXPECT_EQ(figures.counter_mismatches, 0);
    EXPECT_EQ(figures.reports, figures.cycles);
    EXPECT_TRUE(figures.problems.empty());
    // A command's attempts share its time; a statement already sent may still take its own answer
    // time. A station that waits for minutes is frozen with the node.
    EXPECT_LT(figures.longest_wait, 2 * db::kCommandTime);
}
