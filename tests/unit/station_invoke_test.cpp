// station-invoke as a shell runs it: whatever it is given, it answers in text (valid UTF-8, no NUL)
// on its documented exit codes, and never crashes.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.hpp"

namespace {

struct Outcome {
    int status;
    std::string out, err;
};

std::string bytes_of(GBytes* bytes) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(bytes ? g_bytes_get_data(bytes, &size) : nullptr);
    std::string text(data ? data : "", size);
    if (bytes) g_bytes_unref(bytes);
    return text;
}

// Runs station-invoke without a settings file (a config folder of its own that holds none, and
// none in /etc on a build machine), so a database command fails at once with its text.
Outcome station_invoke(const std::vector<std::string>& arguments) {
    std::vector<const char*> argv;
    if (std::string_view(STATION_EMULATOR) != "") argv.push_back(STATION_EMULATOR);
    argv.push_back(STATION_INVOKE);
    for (const auto& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    GSubprocessLauncher* launcher =
        g_subprocess_launcher_new(GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
    g_subprocess_launcher_setenv(launcher, "XDG_CONFIG_HOME", "/nonexistent/station-invoke-test", TRUE);
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    g_object_unref(launcher);
    if (!process) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return {-1, "", ""};
    }
    GBytes *out = nullptr, *err = nullptr;
    g_subprocess_communicate(process, nullptr, nullptr, &out, &err, nullptr);
    Outcome run{g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process) : -1, bytes_of(out), bytes_of(err)};
    g_object_unref(process);
    return run;
}

void expect_text(const std::string& stream) {
    EXPECT_EQ(stream.find('\0'), std::string::npos) << stream;
    EXPECT_EQ(repair_utf8(stream), stream) << stream;
}

}  // namespace

TEST(StationInvoke, ADeepValueIsRefusedWithAShortTextAndNoCrash) {
    // 65,000 levels is about as deep as one argument of a command line can hold.
    constexpr std::size_t depth = 65'000;
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    for (const std::string command : {"get_part_details", "get_or_insert_test_result_count"}) {  // on the main thread, on a worker
        const std::string key = "partName";
        Outcome run = station_invoke({command, "{\"" + key + "\":" + deep + "}"});
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_TRUE(run.out.starts_with("\"invalid args `" + key + "` for command `" + command + "`: invalid type: found [[[")) << run.out;
        EXPECT_LT(run.out.size(), 400u);
    }
}

TEST(StationInvoke, MalformedArgumentsSayWhatIsWrongAndWhereOnTheUsageExitCode) {
    struct Case { std::string arguments; std::string error_start; };
    const Case cases[] = {
        {R"({"partName": "ABC")", "The arguments are not valid JSON at byte 19: syntax error while parsing object - unexpected end of input"},
        {R"({"partName" "ABC"})", "The arguments are not valid JSON at byte 17: syntax error while parsing object separator"},
        {"{\"partName\": \"A\xff\"}", "The arguments are not valid JSON at byte 16: syntax error while parsing value - invalid string"},
        {"", "The arguments are not valid JSON at byte 1: "},
        {"[" + std::string(100'000, 'x') + "]", "The arguments are not valid JSON at byte 2: "},
    };
    for (const Case& c : cases) {
        Outcome run = station_invoke({"get_part_details", c.arguments});
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.err.starts_with(c.error_start)) << run.err;
        EXPECT_LT(run.err.size(), 400u);
        EXPECT_EQ(run.out, "");
        expect_text(run.err);
    }
}

TEST(StationInvoke, WritesOnlyTextWhateverTheArgumentsHold) {
    // printcode prints its arguments before it looks for the printer's port (in the database).
    Outcome run = station_invoke({"printcode", R"({"size":"1","des":"a\u0000b","qrdata":"q","datee":"d","fc":"f","wo":"w","sno":"s"})"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("Description (Part No): a\xEF\xBF\xBD" "b\n"), std::string::npos) << run.out;
    expect_text(run.out);
    expect_text(run.err);
}
