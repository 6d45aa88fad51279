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

    std::vector<double> command_us, bare_us;
    for (auto _ : state) {
        const double command = microseconds_of([&] { return through_dispatcher(dispatcher); });
        const double bare = microseconds_of([&] { return bare_connector(*url); });
        if (command < 0 || bare < 0) {
            state.SkipWithError("a call failed during the run");
            break;
        }
        command_us.push_back(command);
        bare_us.push_back(bare);
    }
    if (command_us.empty()) return;
    const Percentiles command = percentiles(command_us), bare = percentiles(bare_us);
    state.counters["command_median_us"] = command.median;
    state.counters["command_p99_us"] = command.p99;
    state.counters["bare_median_us"] = bare.median;
    state.counters["bare_p99_us"] = bare.p99;
    state.counters["median_ratio"] = command.median / bare.median;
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
    std::vector<double> clear_us, tls_us;
    for (auto _ : state) {
        const double plain = microseconds_of([&] { return db::open_connection(clear).has_value(); });
        const double tls = microseconds_of([&] { return db::open_connection(sealed).has_value(); });
        if (plain < 0 || tls < 0) {
            state.SkipWithError("a connection failed during the run");
            break;
        }
        clear_us.push_back(plain);
        tls_us.push_back(tls);
    }
    if (clear_us.empty()) return;
    const Percentiles plain = percentiles(clear_us), tls = percentiles(tls_us);
    state.counters["clear_median_us"] = plain.median;
    state.counters["clear_p99_us"] = plain.p99;
    state.counters["tls_median_us"] = tls.median;
    state.counters["tls_p99_us"] = tls.p99;
}
BENCHMARK(connect_clear_vs_tls)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
