// One database command through the dispatcher (`get_port_setting`: connect, query, close), beside
// the same work done with bare Connector/C calls (mysql_init, mysql_real_connect, mysql_real_query,
// mysql_store_result, fetch, mysql_close) against the same server with the same credentials.
// The two take turns within each iteration, so both meet the same load; reports the median and 99th
// percentile of each and the ratio of the medians. Goal: ratio <= 1.1.
//
// Needs a running station database with its settings file: see bench/README.md.
#include <benchmark/benchmark.h>
#include <mysql.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "bridge/command_table.hpp"
#include "bridge/dispatcher.hpp"
#include "db/database.hpp"

namespace {

using Clock = std::chrono::steady_clock;

bool through_dispatcher(const bridge::Dispatcher& dispatcher) {
    bool ok = false;
    dispatcher.dispatch("get_port_setting", bridge::Json::object(),
                        [&](Result<bridge::Json> result) { ok = result && result->is_array(); });
    return ok;  // a synchronous command has answered by now
}

bool bare_connector(const db::DatabaseUrl& url) {
    MYSQL* handle = mysql_init(nullptr);
    bool ok = mysql_real_connect(handle, url.host.c_str(), url.user.c_str(), url.password.c_str(), url.name.c_str(),
                                 url.port, nullptr, 0) &&
              mysql_real_query(handle, "SELECT tavrin_port, printer_port FROM port_setting", 50) == 0;
    if (ok) {
        MYSQL_RES* result = mysql_store_result(handle);
        ok = result && mysql_fetch_row(result);
        if (result) mysql_free_result(result);
    }
    mysql_close(handle);
    return ok;
}

double microseconds_of(const auto& work) {
    const auto start = Clock::now();
    const bool ok = work();
    const double elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    return ok ? elapsed : -1;
}

struct Percentiles {
    double median, p99;
};
Percentiles percentiles(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[std::min(values.size() - 1, values.size() * 99 / 100)]};
}

// Times `first` and `second` turn about, once each per iteration, and reports each one's median
// and 99th percentile as NAME_median_us and NAME_p99_us. Answers the two (zero when a call failed).
std::pair<Percentiles, Percentiles> turn_about(benchmark::State& state, const std::string& first_name,
                                               const auto& first, const std::string& second_name,
                                               const auto& second) {
    std::vector<double> first_us, second_us;
    for (auto _ : state) {
        const double one = microseconds_of(first), two = microseconds_of(second);
        if (one < 0 || two < 0) {
            state.SkipWithError("a call failed during the run");
            return {};
        }
        first_us.push_back(one);
        second_us.push_back(two);
    }
    if (first_us.empty()) return {};
    const Percentiles one = percentiles(first_us), two = percentiles(second_us);
    state.counters[first_name + "_median_us"] = one.median;
    state.counters[first_name + "_p99_us"] = one.p99;
    state.counters[second_name + "_median_us"] = two.median;
    state.counters[second_name + "_p99_us"] = two.p99;
    return {one, two};
}

void get_port_setting_vs_bare_connector(benchmark::State& state) {
    bridge::StationContext station(bridge::StationPlaces::from_environment());
    TaskPool workers(4);
    const bridge::Dispatcher dispatcher(bridge::command_table(), station, workers);
    auto file = station.settings.file();
    auto url = file ? db::database_url(*file) : Result<db::DatabaseUrl>(fail(file.error()));
    if (!url) {
        state.SkipWithError(url.error().c_str());
        return;
    }
    if (!through_dispatcher(dispatcher) || !bare_connector(*url)) {
        state.SkipWithError("get_port_setting failed: is the database running and XDG_CONFIG_HOME set?");
        return;
    }

    const auto [command, bare] = turn_about(state, "command", [&] { return through_dispatcher(dispatcher); }, "bare",
                                            [&] { return bare_connector(*url); });
    if (command.median > 0 && bare.median > 0) state.counters["median_ratio"] = command.median / bare.median;
}
BENCHMARK(get_port_setting_vs_bare_connector)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// Opening the station's connection over TCP in clear text and over TLS with the server's
// certificate verified, turn about. The CA is STATION_BENCH_TLS_CA (the private server's
// tls/ca.pem); without it the benchmark is skipped.
void connect_clear_vs_tls(benchmark::State& state) {
    const char* ca = std::getenv("STATION_BENCH_TLS_CA");
    bridge::StationContext station(bridge::StationPlaces::from_environment());
    auto file = station.settings.file();
    auto url = file ? db::database_url(*file) : Result<db::DatabaseUrl>(fail(file.error()));
    if (!ca || !url) {
        state.SkipWithError(!ca ? "set STATION_BENCH_TLS_CA to the server's CA certificate" : url.error().c_str());
        return;
    }
    db::DatabaseUrl clear = *url, sealed = *url;
    sealed.ssl_ca = ca;
    turn_about(state, "clear", [&] { return db::open_connection(clear).has_value(); }, "tls",
               [&] { return db::open_connection(sealed).has_value(); });
}
BENCHMARK(connect_clear_vs_tls)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
