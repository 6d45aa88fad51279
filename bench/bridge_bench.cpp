// The page bridge's round trip: `get_initial_process_message` called from page script in the real
// window shell (bridge script, envelope, dispatcher, command table), beside a bare echo handler
// registered with the same reply API on a web view of its own (own web context, own content
// manager, own handler name, no dispatcher): the floor that WebKit's messaging sets.
//
// Each side's page makes 2000 round trips of sequential awaited calls, the two sides taking turns
// in blocks of 20 so that both meet the same load on a shared machine. The page's own clock ticks
// in whole milliseconds, so the calls are timed where they arrive, in this process: an emission
// hook on the reply signal notes when each call reaches the UI process, before any handler runs,
// for both sides alike. With one call outstanding at a time, the gap between two arrivals is one
// whole round trip (handler, reply, promise settled in the page, next call posted). Reports the
// median and 99th percentile of each side and their ratios. Goal: median ratio <= 1.2. Needs a
// display.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "bridge/command_table.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/window_shell.hpp"
#include "common/task_pool.hpp"
#include "bridge/page_script.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCalls = 2000;
constexpr int kBlock = 20;
constexpr int kWarmUpCalls = 200;

// Arrival times of page calls at the UI process, per handler name.
struct Arrivals {
    GQuark station = g_quark_from_static_string("station");
    GQuark echo = g_quark_from_static_string("echo");
    std::vector<Clock::time_point> at_station, at_echo;

    static gboolean note(GSignalInvocationHint* hint, guint, const GValue*, gpointer self) {
        auto* arrivals = static_cast<Arrivals*>(self);
        if (hint->detail == arrivals->station) arrivals->at_station.push_back(Clock::now());
        if (hint->detail == arrivals->echo) arrivals->at_echo.push_back(Clock::now());
        return TRUE;  // stay installed
    }
};

void iterate_until(const auto& done) {
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (!done() && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
}

void wait_loaded(WebKitWebView* view) {
    iterate_until([view] { return !webkit_web_view_is_loading(view); });
}

// Runs `body` as an async function in the page; returns its result as JSON text ("" on an error).
std::string run_script(WebKitWebView* view, const std::string& body) {
    return page_script::run(view, body, [](const std::function<bool()>& done) { iterate_until(done); }).value_or("");
}

// `calls` sequential awaited calls; the script returns the last answer.
std::string station_loop(int calls) {
    return "let answer; for (let i = 0; i < " + std::to_string(calls) +
           "; ++i) answer = await stationBridge.invoke('get_initial_process_message', {}); return answer;";
}
std::string echo_loop(int calls) {
    return "const echo = window.webkit.messageHandlers.echo; let answer; for (let i = 0; i < " + std::to_string(calls) +
           "; ++i) answer = await echo.postMessage({ cmd: 'get_initial_process_message', args: {} }); return answer.cmd;";
}

// The bare floor: the message itself is the reply.
gboolean echo_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    webkit_script_message_reply_return_value(reply, message);
    return TRUE;
}

struct Percentiles {
    double median_us, p99_us;
};

// The gaps between consecutive arrivals: one round trip each.
void add_gaps(const std::vector<Clock::time_point>& arrivals, std::vector<double>& gaps) {
    for (std::size_t i = 1; i < arrivals.size(); ++i)
        gaps.push_back(std::chrono::duration<double, std::micro>(arrivals[i] - arrivals[i - 1]).count());
}

Percentiles percentiles(std::vector<double> values) {
    if (values.empty()) return {0, 0};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[std::min(values.size() - 1, values.size() * 99 / 100)]};
}

void bridge_round_trip(benchmark::State& state) {
    if (!gtk_init_check(nullptr, nullptr)) {
        state.SkipWithError("no display: run under Xvfb");
        return;
    }
    bridge::StationContext context(bridge::StationPlaces::from_environment());
    TaskPool workers(4);
    const bridge::Dispatcher dispatcher(bridge::command_table(), context, workers);
    bridge::WindowShell shell(dispatcher, {.fullscreen = false});
    shell.open("index.html");
    wait_loaded(shell.view());

    WebKitWebContext* echo_context = webkit_web_context_new();
    WebKitUserContentManager* echo_content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(echo_content, "echo", nullptr);
    g_signal_connect(echo_content, "script-message-with-reply-received::echo", G_CALLBACK(echo_call), nullptr);
    auto* echo_view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", echo_context, "user-content-manager", echo_content, nullptr));
    g_object_unref(echo_content);
    g_object_unref(echo_context);
    GtkWidget* echo_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(echo_window), 800, 600);
    gtk_container_add(GTK_CONTAINER(echo_window), GTK_WIDGET(echo_view));
    gtk_widget_show_all(echo_window);
    webkit_web_view_load_html(echo_view, "<!DOCTYPE html><title>echo</title>", nullptr);
    wait_loaded(echo_view);

    Arrivals arrivals;
    const guint signal = g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER);
    const gulong hook = g_signal_add_emission_hook(signal, 0, &Arrivals::note, &arrivals, nullptr);

    const std::string expected = "\" Please select the Part Name to begin.\"";
    if (run_script(shell.view(), station_loop(kWarmUpCalls)) != expected ||
        run_script(echo_view, echo_loop(kWarmUpCalls)) != "\"get_initial_process_message\"") {
        state.SkipWithError("a warm-up call did not get its answer");
    }
    std::vector<double> station_gaps, echo_gaps;
    for (auto _ : state) {
        const auto start = Clock::now();
        // The machine's load drifts: the two sides take turns in blocks, so both see the same.
        // A block of kBlock + 1 calls gives kBlock round trips, the gaps between its arrivals.
        for (int block = 0; block < kCalls / kBlock; ++block) {
            arrivals.at_station.clear();
            arrivals.at_echo.clear();
            const bool station_ok = run_script(shell.view(), station_loop(kBlock + 1)) == expected;
            const bool echo_ok = run_script(echo_view, echo_loop(kBlock + 1)) == "\"get_initial_process_message\"";
            if (!station_ok || !echo_ok) {
                state.SkipWithError("a call did not get its answer");
                break;
            }
            add_gaps(arrivals.at_station, station_gaps);
            add_gaps(arrivals.at_echo, echo_gaps);
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    g_signal_remove_emission_hook(signal, hook);
    gtk_widget_destroy(echo_window);
    if (station_gaps.empty() || echo_gaps.empty()) return;

    const Percentiles station = percentiles(station_gaps), echo = percentiles(echo_gaps);
    state.counters["calls"] = static_cast<double>(station_gaps.size());
    state.counters["station_median_us"] = station.median_us;
    state.counters["station_p99_us"] = station.p99_us;
    state.counters["echo_median_us"] = echo.median_us;
    state.counters["echo_p99_us"] = echo.p99_us;
    state.counters["median_ratio"] = station.median_us / echo.median_us;
    state.counters["p99_ratio"] = station.p99_us / echo.p99_us;
}
BENCHMARK(bridge_round_trip)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
