// The duration of one tester exchange against the protocol's own model, over a real pseudo-terminal.
//
// Reads wait at most 200 ms, and silence is checked only when one of them times out: after the
// reply's last byte the first timeout comes at +200 ms (silence still under 300 ms) and the second at
// +400 ms, which ends the reply. The model is therefore: last reply byte + 300 ms silence window +
// 100 ms read-timeout granularity. `overhead_ms` is what the exchange takes beyond that (opening,
// clearing, writing, reading, decoding, closing); it should stay under 5 ms.
#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>

#include "../tests/devices/pty_peer.hpp"
#include "devices/tester.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

static void exchange_duration(benchmark::State& state) {
    const std::string reply(static_cast<std::size_t>(state.range(0)), 'R');
    PtyPeer peer;
    double overhead_total = 0;
    std::ostringstream swallowed;  // the "Full Data read from port: " lines
    auto* const printed = std::cout.rdbuf(swallowed.rdbuf());
    for (auto _ : state) {
        Clock::time_point last_byte_sent;
        peer.play([&](PtyPeer& p) {
            p.read_line();
            p.send(reply);
            last_byte_sent = Clock::now();
        });
        const auto start = Clock::now();
        auto answer = tester::write_and_read(peer.path(), ":KEY TEST\r\n");
        const auto end = Clock::now();
        peer.finish();
        if (!answer || answer->size() != reply.size()) {
            state.SkipWithError("the exchange did not return the whole reply");
            break;
        }
        const auto model = last_byte_sent + 400ms;
        overhead_total += std::chrono::duration<double, std::milli>(end - model).count();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        swallowed.str("");
    }
    std::cout.rdbuf(printed);
    state.counters["overhead_ms"] = overhead_total / static_cast<double>(state.iterations());
}
BENCHMARK(exchange_duration)->Arg(10)->Arg(1024)->Arg(8192)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
