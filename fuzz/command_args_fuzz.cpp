// Argument decoding of every command, through the station's own command table.
//
// Input: byte 0 picks the command; byte 1 nests every array or object member of the arguments
// deeper by that many times 400 levels, byte 2 grows every text member to that many times 4 KiB
// (deep and long values from a short input); the rest is the JSON text of the arguments.
//
// The target knows each command's keys and kinds from its own table below, not from the
// station's, and predicts from the JSON which key fails first and with which text. A command
// runs past its decoding only where that touches nothing outside the process: without a
// settings file the database commands fail at once with a text, before any server is asked.
// The commands that would open a port, drive a GPIO line or keep a report on disk run only with
// arguments that must be refused.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bridge/command_table.hpp"
#include "bridge/station_context.hpp"
#include "checks.hpp"
#include "reports/unsaved_reports.hpp"

using bridge::Json;

namespace {

enum class Kind { text, integer, optional_text };  // optional_text: a text that may be left out or null

// How far a command runs once its arguments are decoded.
enum class Reach {
    database,  // to the database, which it cannot find: it must fail at once with a text
    process,   // works on the process alone (or lists the serial ports): any answer
    refusals,  // would open a port, drive a GPIO line or keep a report on disk: runs only when refused
};

struct Argument {
    std::string_view key;
    Kind kind;
};

// The handler's own refusal of decoded arguments before it touches anything, if it refuses them.
using Refusal = std::optional<std::string> (*)(const Json& args);

struct Expected {
    std::string_view name;
    bridge::Mode mode;
    std::vector<Argument> arguments;
    Reach reach;
    Refusal refusal = nullptr;
};

constexpr Kind T = Kind::text;
constexpr Kind I = Kind::integer;
constexpr Kind O = Kind::optional_text;
constexpr auto S = bridge::Mode::sync;
constexpr auto A = bridge::Mode::async;

std::optional<std::string> bad_pin(const Json& args) {
    if (fuzz::pin_number(args.at("pin").get<std::string>())) return std::nullopt;
    return "Invalid pin number!";
}

std::optional<std::string> line_break_in_file_name(const Json& args) {
    if (args.at("fileName").get<std::string>().find_first_of("\r\n") == std::string::npos) return std::nullopt;
    return "Invalid program name: it must not contain a line break";
}

const std::vector<Expected>& expected_commands() {
    static const std::vector<Expected> commands = {
        {"register_user", S, {{"userName", T}, {"password", T}, {"userType", T}}, Reach::database},
        {"login", S, {{"pwd", T}}, Reach::database},
        {"login_update", S, {{"username", T}, {"role", T}}, Reach::database},
        {"ensure_single_logged_user", S, {{"username", T}, {"role", T}}, Reach::database},
        {"get_logged_user", S, {}, Reach::database},
        {"getloggeduser", S, {}, Reach::database},
        {"get_userlogin", S, {}, Reach::database},
        {"fetch_user_entries", S, {}, Reach::database},
        {"delete_user_entry", S, {{"username", T}}, Reach::database},
        {"add_part", S, {{"tavrinPartName", T}, {"partNo", T}, {"wo", T}, {"fc", T}, {"cableId", T}, {"dayTarget", I},
                         {"printType", T}}, Reach::database},
        {"update_part_by_number", S, {{"partNo", T}, {"wo", T}, {"fc", T}, {"cableId", T}, {"dayTarget", T},
                                      {"printType", T}}, Reach::database},
        {"update_part_limited_by_number", S, {{"partNo", T}, {"wo", T}, {"cableId", T}}, Reach::database},
        {"delete_part_by_number", S, {{"partNo", T}}, Reach::database},
        {"get_part_names", S, {}, Reach::database},
        {"get_part_details", S, {{"partName", T}}, Reach::database},
        {"fetch_part_name_entries", S, {}, Reach::database},
        {"delete_part_entry", S, {{"partNo", T}}, Reach::database},
        {"store_port_setting", S, {{"tavrinPort", T}, {"printerPort", T}}, Reach::database},
        {"get_port_setting", S, {}, Reach::database},
        {"store_rejection_setting", S, {{"settingsPassword", T}, {"rejectionBin", T}, {"both", T}}, Reach::database},
        {"get_rejection_setting", S, {}, Reach::database},
        {"store_printer_setting", S, {{"printSize", T}, {"printType", T}}, Reach::database},
        {"get_printer_setting", S, {}, Reach::database},
        {"store_shift_setting", S, {{"startTime", T}, {"endTime", T}, {"shiftName", T}, {"shiftTarget", T}}, Reach::database},
        {"get_shift_setting", S, {}, Reach::database},
        {"store_cycle_setting", S, {{"cycle", T}, {"cyclePn", T}, {"rejection", T}}, Reach::database},
        {"get_cycle_setting", S, {}, Reach::database},
        {"verify_rejection_password", S, {{"password", T}}, Reach::database},
        {"get_or_insert_test_result_count", A, {{"partName", T}}, Reach::database},
        {"update_test_result_count", A, {{"partName", T}, {"result", T}}, Reach::database},
        {"save_report_to_db", S, {{"partNo", T}, {"date", T}, {"time", T}, {"shift", T}, {"opName", T}, {"wo", T},
                                  {"fc", T}, {"result", T}, {"resData", T}, {"error", T}, {"serial", O}, {"approvedBy", O}},
         Reach::refusals},
        {"fetch_report_entries", S, {}, Reach::database},
        {"count_report_entries", A, {}, Reach::database},
        {"fetch_report_range", A, {{"start", I}, {"count", I}}, Reach::database},
        {"summarize_reports", A, {{"from", O}, {"to", O}, {"partNo", O}, {"result", O}, {"opName", O}}, Reach::database},
        {"summarize_yield", A, {{"by", T}, {"from", O}, {"to", O}, {"partNo", O}, {"result", O}, {"opName", O}},
         Reach::database},
        {"fetch_report_block", A, {{"fromId", I}, {"toId", I}, {"count", I}, {"from", O}, {"to", O}, {"partNo", O},
                                   {"result", O}, {"opName", O}}, Reach::database},
        // An empty label finds no report, without the database.
        {"find_report_by_serial", A, {{"serial", T}, {"from", O}, {"to", O}, {"partNo", O}, {"result", O}, {"opName", O}},
         Reach::process},
        {"report_filter_choices", A, {}, Reach::database},
        // Needs the settings file (for the export folder) before the database: without one it fails.
        {"export_reports_to_drive", A, {{"file", O}, {"afterId", I}, {"toId", I}, {"from", O}, {"to", O}, {"partNo", O},
                                        {"result", O}, {"opName", O}}, Reach::database},
        {"fetch_audit_entries", S, {{"from", O}, {"to", O}}, Reach::database},
        {"list_ports", S, {}, Reach::process},
        {"list_serial_ports", S, {}, Reach::process},
        {"get_saved_ports", S, {}, Reach::database},
        {"connect_tavrin", S, {{"portName", T}}, Reach::refusals},
        {"connect_printer", S, {{"port", T}}, Reach::refusals},
        {"write_and_read", S, {{"portName", T}, {"messageContent", T}}, Reach::refusals},
        {"write_to_port", S, {{"portName", T}, {"message", T}}, Reach::refusals},
        {"load_existing_files", S, {{"portName", T}}, Reach::refusals},
        {"test_selected_file", S, {{"portName", T}, {"fileName", T}}, Reach::refusals, line_break_in_file_name},
        {"load_and_test", S, {{"portName", T}, {"fileName", T}}, Reach::refusals},
        {"get_initial_process_message", S, {}, Reach::process},
        // Reads the printer's port from the database first, so without a settings file it fails there.
        {"printcode", A, {{"size", T}, {"des", T}, {"qrdata", T}, {"datee", T}, {"fc", T}, {"wo", T}, {"sno", T}},
         Reach::database},
        {"gpio", A, {{"cd", T}, {"ip", T}, {"pin", T}}, Reach::refusals, bad_pin},
        {"report_cycle_phase", S, {{"phase", T}}, Reach::process},
    };
    return commands;
}

const std::vector<bridge::Command>& table() {
    static const std::vector<bridge::Command> commands = bridge::command_table();
    return commands;
}

// ---- Predicting the outcome of decoding -------------------------------------------------------

// A wrong-type text names the value in at most this many bytes, whatever its size or depth...
constexpr std::size_t longest_name = 256;
// ...and names it whole when its JSON text is at most this long.
constexpr std::size_t named_whole = 100;

std::string frame(std::string_view command, std::string_view key) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
}

bool fits(const Json& value, Kind kind) {
    if (kind == Kind::text) return value.is_string();
    if (kind == Kind::optional_text) return value.is_string() || value.is_null();
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= 2147483647u;
    if (value.is_number_integer()) {
        const std::int64_t number = value.get<std::int64_t>();
        return number >= -2147483648LL && number <= 2147483647LL;
    }
    return false;
}

// How deep `value` nests, counted without recursion (the target must not overflow either).
std::size_t depth_of(const Json& value) {
    std::size_t deepest = 0;
    std::vector<std::pair<const Json*, std::size_t>> open{{&value, 1}};
    while (!open.empty()) {
        auto [item, depth] = open.back();
        open.pop_back();
        deepest = std::max(deepest, depth);
        if (item->is_structured())
            for (const Json& inner : *item) open.emplace_back(&inner, depth + 1);
    }
    return deepest;
}

struct FirstFailure {
    std::string_view key;
    bool missing;  // else of the wrong type
    Kind kind;
};

std::optional<FirstFailure> first_failure(const Expected& command, const Json& args) {
    for (const Argument& argument : command.arguments) {
        const auto member = args.is_object() ? args.find(argument.key) : args.end();
        if (member == args.end() && argument.kind == Kind::optional_text) continue;
        if (member == args.end()) return FirstFailure{argument.key, true, argument.kind};
        if (!fits(*member, argument.kind)) return FirstFailure{argument.key, false, argument.kind};
    }
    return std::nullopt;
}

void check_refusal(const Expected& command, const FirstFailure& failure, const Json& args, const std::string& error) {
    const std::string head = frame(command.name, failure.key);
    if (failure.missing) {
        fuzz::require(error == head + "command " + std::string(command.name) + " missing required key " +
                                   std::string(failure.key),
                      "the first missing key is named", error);
        return;
    }
    const std::string found = head + "invalid type: found ";
    const std::string wanted = failure.kind == Kind::integer ? ", expected a 32-bit integer" : ", expected a JSON string";
    fuzz::require(error.starts_with(found) && error.ends_with(wanted) && error.size() >= found.size() + wanted.size(),
                  "the first key of the wrong type is named with what was expected", error);
    fuzz::require(fuzz::is_valid_utf8(error), "the wrong-type text is UTF-8", error);
    const std::string name = error.substr(found.size(), error.size() - found.size() - wanted.size());
    fuzz::require(name.size() <= longest_name, "the value is named in a few hundred bytes at most", name.substr(0, 300));
    const Json& value = args.at(std::string(failure.key));
    if (depth_of(value) <= 32) {
        const std::string text = value.dump();
        if (text.size() <= named_whole) fuzz::require(name == text, "a short value is named whole", error);
    }
}

// ---- Deep and long values from a short input ----------------------------------------------------

void grow(Json& args, unsigned deeper, unsigned longer) {
    if (!args.is_object()) return;
    for (auto& [key, value] : args.items()) {
        if (value.is_structured()) {
            for (unsigned level = 0; level < deeper * 400; ++level) {
                Json outer = Json::array();
                outer.get_ref<Json::array_t&>().push_back(std::move(value));
                value = std::move(outer);
            }
        } else if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
            std::string& text = value.get_ref<std::string&>();
            const std::string piece = text;
            while (text.size() < longer * 4096) text += piece;
        }
    }
}

// ---- Set-up -------------------------------------------------------------------------------------

std::string scratch, kept_reports;
std::unique_ptr<bridge::StationContext> station;

// No settings file may be found (so no database is reached), kept reports would go to a folder
// of the run's own, and the handlers' diagnostic lines go nowhere.
void isolate() {
    char folder[] = "/tmp/command-args-fuzz-XXXXXX";
    fuzz::require(mkdtemp(folder) != nullptr, "a scratch folder can be made");
    scratch = folder;
    std::atexit([] { std::filesystem::remove_all(scratch); });
    station = std::make_unique<bridge::StationContext>(
        bridge::StationPlaces::with_settings(scratch + "/station.conf", scratch));
    kept_reports = station->kept_reports.path();
    auto settings = station->settings.file();
    fuzz::require(!settings, "no settings file is found (the database commands must not reach a server)",
                  settings ? settings->path() : "");
    fuzz::require(std::freopen("/dev/null", "w", stdout) != nullptr, "standard output can be silenced");
}

// The target's table and the station's name the same commands with the same modes.
void check_table() {
    std::map<std::string_view, bridge::Mode> station, expected;
    for (const bridge::Command& command : table()) station[command.name] = command.mode;
    for (const Expected& command : expected_commands()) expected[command.name] = command.mode;
    fuzz::require(station.size() == table().size() && expected.size() == expected_commands().size(),
                  "every command is listed once");
    fuzz::require(station == expected, "the target knows every command of the table, with its mode");
}

const Expected& expected_of(std::string_view name) {
    for (const Expected& command : expected_commands())
        if (command.name == name) return command;
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    isolate();
    check_table();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const bridge::Command& command = table()[data[0] % table().size()];
    const Expected& expected = expected_of(command.name);
    const std::string_view text(reinterpret_cast<const char*>(data + 3), size - 3);
    Json args = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded()) return 0;
    grow(args, data[1], data[2]);

    const auto failure = first_failure(expected, args);
    std::optional<std::string> refusal;
    if (!failure && expected.refusal) refusal = expected.refusal(args);
    if (!failure && !refusal && expected.reach == Reach::refusals) return 0;  // would touch the outside

    const Result<Json> answer = command.run(*station, args);
    fuzz::require(!std::filesystem::exists(kept_reports), "no report was kept on disk", command.name);
    if (failure) {
        fuzz::require(!answer, "arguments that must be refused were taken", command.name);
        check_refusal(expected, *failure, args, answer.error());
        return 0;
    }
    if (refusal) {
        fuzz::require(!answer && answer.error() == *refusal, "the handler refuses before it touches anything",
                      answer ? bridge::json_text(*answer) : answer.error());
        return 0;
    }
    if (expected.reach == Reach::database && answer)
        fuzz::require(false, "a database command without a database fails", bridge::json_text(*answer));
    if (answer) {
        fuzz::require(fuzz::is_valid_utf8(bridge::json_text(*answer)), "the answer is written as UTF-8");
    } else {
        fuzz::require(!answer.error().starts_with("invalid args `"), "decodable arguments are decoded", answer.error());
        fuzz::require(fuzz::is_valid_utf8(answer.error()), "the error text is UTF-8", answer.error());
    }
    return 0;
}
