// gpio input reads through the dispatcher on the simulated controller, issued back to back with at
// most one outstanding, as the run page polls the cycle-start input every 3 ms. Reports the median
// and 99th percentile latency of one read and the sustained read rate. Goal: median under 0.2 ms.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "bridge/command_table.hpp"
#include "bridge/dispatcher.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A settings file naming a simulated controller folder, for this process only.
struct SimulatedGpio {
    SimulatedGpio() {
        std::string pattern = (fs::temp_directory_path() / "gpio-bench.XXXXXX").string();
        dir = mkdtemp(pattern.data());
        fs::create_directories(dir / "config/tavriner_vurovi");
        fs::create_directories(dir / "gpio");
        std::ofstream(dir / "config/tavriner_vurovi/station.conf") << "[gpio]\nsimulated=" << (dir / "gpio").string() << "\n";
    }
    ~SimulatedGpio() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    fs::path dir;
};

// The command's lines go to standard output on every call; keep them off the report.
class QuietStdout {
public:
    QuietStdout() : saved_(dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

// One call, waited for; returns whether it answered without an error.
bool read_input(const bridge::Dispatcher& dispatcher, const bridge::Json& args) {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false, ok = false;
    dispatcher.dispatch("gpio", args, [&](Result<bridge::Json> result) {
        std::lock_guard guard(mutex);
        done = true;
        ok = result.has_value();
        answered.notify_one();
    });
    std::unique_lock lock(mutex);
    answered.wait(lock, [&] { return done; });
    return ok;
}

void BM_GpioReadPolling(benchmark::State& state) {
    static SimulatedGpio gpio_folder;
    static bridge::StationContext station(
        bridge::StationPlaces::with_settings(gpio_folder.dir / "config/tavriner_vurovi/station.conf", gpio_folder.dir));
    TaskPool workers(4);  // as many workers as the station runs
    const bridge::Dispatcher dispatcher(bridge::command_table(), station, workers);
    const bridge::Json args = {{"cd", "G12R"}, {"ip", "127.0.0.1"}, {"pin", "1"}};
    QuietStdout quiet;
    if (!read_input(dispatcher, args)) {  // claims the lines once, outside the measurement
        state.SkipWithError("gpio failed on the simulated controller");
        return;
    }

    std::vector<double> latencies_us;
    latencies_us.reserve(1 << 16);
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!read_input(dispatcher, args)) {
            state.SkipWithError("gpio failed on the simulated controller");
            break;
        }
        latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    if (latencies_us.empty()) return;
    std::sort(latencies_us.begin(), latencies_us.end());
    state.counters["median_us"] = latencies_us[latencies_us.size() / 2];
    state.counters["p99_us"] = latencies_us[std::min(latencies_us.size() - 1, latencies_us.size() * 99 / 100)];
    state.SetItemsProcessed(static_cast<std::int64_t>(latencies_us.size()));  // reads per second
}
BENCHMARK(BM_GpioReadPolling)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
