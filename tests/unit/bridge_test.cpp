// The command bridge: lookup, argument decoding, result encoding and scheduling.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "bridge/command_table.hpp"
#include "bridge/dispatcher.hpp"

using bridge::Json;

namespace {


// Handlers for the test table take their decoded arguments in the order of the names listed beside
// them in the table, and return a Result that the dispatcher writes as JSON. This one hands its
// text back unchanged.
Result<std::string> echo_text(const std::string& part_no) { return part_no; }
// The middle argument is a 32-bit integer, so this command checks range decoding: 2147483647 and
// -2147483648 pass, and 3000000000 or -2147483649 are refused.
Result<std::string> join(const std::string& a, std::int32_t n, const std::string& b) {
    return a + "|" + std::to_string(n) + "|" + b;
}
// An absent or null `serial` decodes to no value and prints "(none)". An empty text is still a
// value and prints nothing.
Result<std::string> label(const std::string& part, const std::optional<std::string>& serial) {
    return part + "|" + serial.value_or("(none)");
}
// A Result<void> reaches the caller as JSON null.
Result<void> nothing() { return {}; }
// A fixed array is written as a JSON array in element order, giving ["x","y"].
Result<std::array<std::string, 2>> pair() { return std::array<std::string, 2>{"x", "y"}; }
// An empty vector is written as [], not as null.
Result<std::vector<std::string>> none_listed() { return std::vector<std::string>{}; }
// A PartInfo is written as an object whose keys come out cable_id, wo, fc, part_no, matching the
// four fields given here in order.
Result<parts::PartInfo> part() { return parts::PartInfo{"cable", "wo", "fc", "no"}; }
// A GpioStatus is written as a three-element array, not as an object.
Result<gpio_lines::GpioStatus> status() { return gpio_lines::GpioStatus{"", "High", true}; }
// The failure text reaches the caller as it stands, with no command name added.
Result<std::string> refuse(const std::string&) { return fail("Part not found"); }
// The 100 ms sleep lets the asynchronous test see that dispatch returned before any answer.
Result<std::string> slow(const std::string& text) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return text;
}
// The dispatcher turns the exception into "Internal error in command throws: boom", naming the
// command and what().
Result<std::string> throws() { throw std::runtime_error("boom"); }

class Bridge : public ::testing::Test {
protected:
    // None of the test handlers take the station context, so the paths it is built from never
    // matter here.
    bridge::StationContext station{bridge::StationPlaces::with_settings("/nonexistent/station.conf", "/nonexistent")};
    // Two workers run the asynchronous commands.
    TaskPool workers{2};
    // Each entry gives the name, its mode, who may call it, the argument keys in parameter order,
    // and the handler.
    bridge::Dispatcher dispatcher{{
        bridge::sync("echo", rights::Allow::signed_in, {"partNo"}, echo_text),
        bridge::sync("join", rights::Allow::signed_in, {"first", "dayTarget", "last"}, join),
        bridge::sync("label", rights::Allow::signed_in, {"part", "serial"}, label),
        bridge::sync("nothing", rights::Allow::signed_in, nothing),
        bridge::sync("pair", rights::Allow::signed_in, pair),
        bridge::sync("none_listed", rights::Allow::signed_in, none_listed),
        bridge::sync("part", rights::Allow::signed_in, part),
        bridge::sync("status", rights::Allow::signed_in, status),
        bridge::sync("refuse", rights::Allow::signed_in, {"partName"}, refuse),
        bridge::async("slow", rights::Allow::signed_in, {"text"}, slow),
        bridge::sync("throws", rights::Allow::signed_in, throws),
    }, station, workers};

    // Turns the callback interface into a return value: it blocks on the future until the callback
    // has fired. This works for sync and async commands alike. The callback must fire exactly
    // once, or get() waits forever or set_value throws.
    Result<Json> call(std::string_view name, Json args) {
        std::promise<Result<Json>> answer;
        dispatcher.dispatch(name, std::move(args), [&](Result<Json> r) { answer.set_value(std::move(r)); });
        return answer.get_future().get();
    }
};

}  // namespace

// Names match exactly: case, a trailing space and the empty name all miss.
TEST_F(Bridge, UnknownNamesAreRejectedWithTheNotFoundText) {
    for (const char* name : {"Echo", "save_part_to_db", "", "echo "})
        EXPECT_EQ(call(name, Json::object()).error(), std::string("command ") + name + " not found");
}

// Arguments are checked in the table's order, not the object's. For example, {"last","dayTarget"}
// still fails on `first`. An array is not looked into by position, so its first key counts as
// missing.
TEST_F(Bridge, DecodingReportsTheFirstBadArgumentInTableOrder) {
    struct Case { Json args; std::string error_start; };
    const Case cases[] = {
        {Json::object(), "invalid args `first` for command `join`: command join missing required key first"},
        {Json{{"last", "b"}, {"dayTarget", 5}}, "invalid args `first` for command `join`: command join missing required key first"},
        {Json{{"first", "a"}}, "invalid args `dayTarget` for command `join`: command join missing required key dayTarget"},
        {Json{{"first", 1}, {"dayTarget", 5}, {"last", "b"}}, "invalid args `first` for command `join`: "},
        {Json{{"first", "a"}, {"dayTarget", "5"}, {"last", "b"}}, "invalid args `dayTarget` for command `join`: "},
        {Json{{"first", "a"}, {"dayTarget", 5.5}, {"last", "b"}}, "invalid args `dayTarget` for command `join`: "},
        {Json{{"first", "a"}, {"dayTarget", nullptr}, {"last", "b"}}, "invalid args `dayTarget` for command `join`: "},
        {Json{{"first", "a"}, {"dayTarget", 3000000000LL}, {"last", "b"}}, "invalid args `dayTarget` for command `join`: "},
        {Json{{"first", "a"}, {"dayTarget", -2147483649LL}, {"last", "b"}}, "invalid args `dayTarget` for command `join`: "},
        {Json{{"first", "a"}, {"dayTarget", 5}, {"last", Json::array()}}, "invalid args `last` for command `join`: "},
        {Json::array({"a", 5, "b"}), "invalid args `first` for command `join`: command join missing required key first"},
    };
    // Only the start is pinned, because the text after the colon for a wrong type belongs to
    // another test.
    for (const Case& c : cases) {
        auto result = call("join", c.args);
        ASSERT_FALSE(result) << c.args.dump();
        EXPECT_TRUE(result.error().starts_with(c.error_start)) << c.args.dump() << " -> " << result.error();
    }
}

// Keys may arrive in any order, unknown ones such as "cmd" are skipped, and texts keep their
// spaces and UTF-8 bytes.
TEST_F(Bridge, ArgumentsAreHandedOverUnchangedAndExtraMembersIgnored) {
    auto result = call("join", Json{{"last", "  b "}, {"cmd", "x"}, {"dayTarget", -2147483648LL}, {"first", "ä"}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, "ä|-2147483648|  b ");
    EXPECT_EQ(*call("join", Json{{"first", ""}, {"dayTarget", 2147483647}, {"last", ""}}), "|2147483647|");
    // A command without arguments ignores whatever members it is sent.
    EXPECT_EQ(*call("nothing", Json{{"anything", 1}}), Json(nullptr));
}

// A text the caller may leave out: absent and null give no value, anything but a text is refused.
TEST_F(Bridge, AnOptionalTextMayBeLeftOut) {
    EXPECT_EQ(call("label", Json{{"part", "P"}}), Result<Json>("P|(none)"));
    EXPECT_EQ(call("label", Json{{"part", "P"}, {"serial", nullptr}}), Result<Json>("P|(none)"));
    // An empty text is not treated as left out.
    EXPECT_EQ(call("label", Json{{"part", "P"}, {"serial", ""}}), Result<Json>("P|"));
    EXPECT_EQ(call("label", Json{{"part", "P"}, {"serial", "S 1"}}), Result<Json>("P|S 1"));
    // A wrong type names the key, the command, the value found and the type wanted.
    EXPECT_EQ(call("label", Json{{"part", "P"}, {"serial", 7}}).error(),
              "invalid args `serial` for command `label`: invalid type: found 7, expected a JSON string");
    EXPECT_EQ(call("label", Json{{"serial", "S"}}).error(),
              "invalid args `part` for command `label`: command label missing required key part");
}

// Each shape is checked through dump(), so key order and compact spacing are part of the
// expectation.
TEST_F(Bridge, ResultsAreWrittenInTheirShapes) {
    EXPECT_EQ(call("pair", {})->dump(), R"(["x","y"])");
    EXPECT_EQ(call("none_listed", {})->dump(), "[]");
    EXPECT_EQ(call("part", {})->dump(), R"({"cable_id":"cable","wo":"wo","fc":"fc","part_no":"no"})");
    EXPECT_EQ(call("status", {})->dump(), R"(["","High",true])");
}

// A handler's own failure reaches the caller bare, while a thrown exception is prefixed with the
// command's name.
TEST_F(Bridge, HandlerFailuresAndFaultsReachTheCallerAsText) {
    EXPECT_EQ(call("refuse", Json{{"partName", "x"}}).error(), "Part not found");
    EXPECT_EQ(call("throws", {}).error(), "Internal error in command throws: boom");
}

TEST_F(Bridge, AsynchronousCommandsAnswerLaterFromAWorker) {
    std::promise<std::thread::id> answered_on;
    auto done = answered_on.get_future();
    dispatcher.dispatch("slow", Json{{"text", "t"}}, [&](Result<Json> r) {
        EXPECT_EQ(*r, "t");
        answered_on.set_value(std::this_thread::get_id());
    });
    // Zero wait: since the handler sleeps 100 ms, a ready future here would mean dispatch ran it
    // inline.
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);  // dispatch did not wait
    EXPECT_NE(done.get(), std::this_thread::get_id());
    // Decoding errors of an asynchronous command also come back through the callback.
    EXPECT_TRUE(call("slow", Json::object()).error().starts_with("invalid args `text` for command `slow`"));
}

// Closing the window ends the dispatcher while asynchronous calls still run or wait for a worker:
// each call keeps its own command, never the dispatcher's table.
std::atomic<bool> held_calls_released = false;
// One worker runs the first call, while the second waits in its queue. Both outlive the
// dispatcher, which is destroyed at the block's end.
TEST(Dispatcher, CallsOnTheWorkersOutliveTheDispatcher) {
    bridge::StationContext station(bridge::StationPlaces::with_settings("/nonexistent/station.conf", "/nonexistent"));
    TaskPool workers{1};
    // The command's function captures the token, so once the local is reset, its lifetime tracks
    // only the copies of the command.
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> command_alive = token;
    std::promise<Result<Json>> first, second;
    {
        // The handler spins on a global flag, because a capture-free wait is needed that outlasts
        // this block.
        bridge::Dispatcher dispatcher({bridge::Command{"held", bridge::Mode::async, rights::Allow::signed_in, [token](bridge::StationContext&, const Json&) -> Result<Json> {
                                           while (!held_calls_released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                           return Json("ran");
                                       }}},
                                      station, workers);
        // From here on, only the command copies held by the dispatcher and its calls keep the
        // token alive.
        token.reset();
        dispatcher.dispatch("held", Json::object(), [&](Result<Json> r) { first.set_value(std::move(r)); });
        dispatcher.dispatch("held", Json::object(), [&](Result<Json> r) { second.set_value(std::move(r)); });
    }
    // The dispatcher is gone, yet the token lives: the pending calls hold their own command.
    EXPECT_FALSE(command_alive.expired());
    // Only after release do both held calls answer, in dispatch order on the single worker.
    held_calls_released = true;
    EXPECT_EQ(first.get_future().get(), Result<Json>("ran"));
    EXPECT_EQ(second.get_future().get(), Result<Json>("ran"));
}

// Checks the production table: names are unique, and the asynchronous set is exactly the listed
// commands.
TEST(CommandTable, ListsEveryCommandOnceWithItsMode) {
    auto table = bridge::command_table();
    // If a command is added or removed, this count and the async set below must change with it.
    EXPECT_EQ(table.size(), 55u);  // the pages' 54 commands and the run page's report_cycle_phase
    std::set<std::string_view> names, async_names;
    for (const auto& command : table) {
        EXPECT_TRUE(names.insert(command.name).second) << command.name;
        if (command.mode == bridge::Mode::async) async_names.insert(command.name);
    }
    EXPECT_EQ(async_names, (std::set<std::string_view>{"gpio", "printcode", "get_or_insert_test_result_count",
                                                       "update_test_result_count", "count_report_entries",
                                                       "fetch_report_range", "summarize_reports", "summarize_yield", "fetch_report_block",
                                                       "find_report_by_serial", "report_filter_choices",
                                                       "export_reports_to_drive"}));
}

// Each invalid byte, 0xff and 0xfe, becomes its own replacement character.
TEST(JsonText, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    // A tester reply with line noise in it: written, never thrown on.
    EXPECT_EQ(bridge::json_text(Json{{"reply", "OK\xff\xfe!"}}), "{\"reply\":\"OK\xEF\xBF\xBD\xEF\xBF\xBD!\"}");
    // A valid two-byte character is kept as it is.
    EXPECT_EQ(bridge::json_text(Json("caf\xc3\xa9")), "\"caf\xc3\xa9\"");
}

// An error text names the value a caller sent without writing it out whole: a short value reads as
// it was sent, a long or deep one is cut, and nothing recurses over the value's depth.
TEST(JsonExcerpt, IsTheValueItselfUpToItsLimitAndACutBeyond) {
    // The limit is 200 bytes. For example, 198 x's plus two quotes is exactly 200, so the value
    // comes out whole.
    for (const Json& value : {Json(5), Json(-2.5), Json(nullptr), Json(true), Json("ä \"q\"\n"), Json::array(),
                              Json::object(), Json::parse(R"({"a":[1,{"b":null}],"c":"d"})"), Json(std::string(198, 'x'))})  // 200 bytes
        EXPECT_EQ(bridge::json_excerpt(value), bridge::json_text(value));

    // Ten million bytes cut to the opening quote and 199 x's, which is 200 bytes, then the
    // ellipsis.
    const std::string long_text = bridge::json_excerpt(Json(std::string(10'000'000, 'x')));
    EXPECT_EQ(long_text, "\"" + std::string(199, 'x') + "…");
    // The quote and 198 a's fill 199 bytes. The next é would straddle the limit, so it is dropped
    // whole rather than split.
    const std::string cut_in_a_character = bridge::json_excerpt(Json(std::string(198, 'a') + "éé"));  // é at bytes 200-201
    EXPECT_EQ(cut_in_a_character, "\"" + std::string(198, 'a') + "…");

    // A million nested arrays give 200 brackets and the ellipsis, without recursing over the
    // depth.
    constexpr std::size_t depth = 1'000'000;
    const Json deep = Json::parse(std::string(depth, '[') + std::string(depth, ']'));
    EXPECT_EQ(bridge::json_excerpt(deep), std::string(200, '[') + "…");
    // A long but flat array is cut at 200 bytes of its text.
    std::string many_items = "[1";
    for (int i = 0; i < 100'000; ++i) many_items += ",1";
    EXPECT_EQ(bridge::json_excerpt(Json::parse(many_items + "]")), many_items.substr(0, 200) + "…");
}

TEST_F(Bridge, ADeepOrLongArgumentIsRefusedWithAShortText) {
    // Built by the parser and moved, never copied: copying a value recurses over its depth.
    constexpr std::size_t depth = 1'000'000;
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    struct Case { std::string name, args, error_start; };
    const Case cases[] = {
        {"join", R"({"first":)" + deep + "}", "invalid args `first` for command `join`: invalid type: found [[[["},
        {"join", R"({"first":"a","dayTarget":)" + deep + "}", "invalid args `dayTarget` for command `join`: invalid type: found [[[["},
        {"join", R"({"first":"a","dayTarget":")" + std::string(10'000'000, '7') + "\"}",
         "invalid args `dayTarget` for command `join`: invalid type: found \"777"},
        {"slow", R"({"text":)" + deep + "}", "invalid args `text` for command `slow`: invalid type: found [[[["},  // on a worker
        {"label", R"({"part":"a","serial":)" + deep + "}", "invalid args `serial` for command `label`: invalid type: found [[[["},  // optional
    };
    for (const Case& c : cases) {
        // The parsed temporary is moved into call's by-value parameter, so the deep value is never
        // copied.
        auto result = call(c.name, Json::parse(c.args));
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with(c.error_start)) << result.error();
        // Whatever the input's size, the excerpt ends in the ellipsis, followed by the type the
        // key wanted.
        EXPECT_TRUE(result.error().ends_with("…, expected a JSON string") || result.error().ends_with("…, expected a 32-bit integer"))
            << result.error();
        // 400 bytes bounds the whole error text, prefix included, however large the argument was.
        EXPECT_LT(result.error().size(), 400u);
    }
}
