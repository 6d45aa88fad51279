#include "db/schema.hpp"

#include <array>
#include <atomic>
#include <initializer_list>
#include <vector>

#include "db/database.hpp"
#include "db/report_blocks.hpp"

namespace db {

namespace {

std::string older_schema(std::uint32_t found) {
    return "The station database has schema version " + std::to_string(found) + ", and this station needs version " +
           std::to_string(kSchemaVersion) + ": an administrator brings it up to date with station-db migrate";
}

// What the current schema has that an older one may lack. schema.sql says the same for a new
// database; a test compares an upgraded database with a new one.
struct Index {
    const char* name;
    const char* columns;
};
constexpr Index kReportIndexes[] = {{"by_serial", "serial(255)"},
                                    {"by_part", "part_no, date, result"},
                                    {"by_operator", "op_name, date, result"},
                                    {"by_date", "date, result"},
                                    {"by_result", "result"}};

struct SettingsTable {
    const char* table;
    std::initializer_list<const char*> columns;
};
const SettingsTable kSettingsTables[] = {{"port_setting", {"tavrin_port", "printer_port"}},
                                         {"rejection_setting", {"password", "rejection_bin"}},
                                         {"printer_setting", {"print_size", "print_type"}},
                                         {"shift_setting", {"start_time", "end_time", "shift_name", "shift_target"}},
                                         {"cycle_setting", {"cycle", "cycle_pin", "rejection"}}};

// The column's type as the server names it ("varchar", "text", ...), or empty when it is missing.
Result<std::string> column_type(Connection& conn, const char* table, const char* column) {
    auto row = conn.select_first(
        "SELECT DATA_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? "
        "AND COLUMN_NAME = ?",
        {std::string(table), std::string(column)});
    if (!row) return fail(row.error());
    if (!*row) return std::string();
    return (*row)->text(0);
}

Result<bool> has_index(Connection& conn, const char* table, const char* index) {
    auto row = conn.select_first(
        "SELECT 1 FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? "
        "AND INDEX_NAME = ? LIMIT 1",
        {std::string(table), std::string(index)});
    if (!row) return fail(row.error());
    return row->has_value();
}

bool any_of(const std::string& value, std::initializer_list<const char*> choices) {
    for (const char* choice : choices)
        if (value == choice) return true;
    return false;
}

// The clauses of one ALTER TABLE that gives report_table what it lacks.
Result<std::vector<std::string>> report_table_changes(Connection& conn) {
    std::vector<std::string> changes;
    auto res_data = column_type(conn, "report_table", "res_data");
    if (!res_data) return fail(res_data.error());
    if (!any_of(*res_data, {"mediumtext", "longtext"})) changes.push_back("MODIFY res_data MEDIUMTEXT NOT NULL");
    auto serial = column_type(conn, "report_table", "serial");
    if (!serial) return fail(serial.error());
    if (serial->empty()) changes.push_back("ADD COLUMN serial TEXT NOT NULL DEFAULT '' AFTER error");
    for (const Index& index : kReportIndexes) {
        auto present = has_index(conn, "report_table", index.name);
        if (!present) return fail(present.error());
        if (!*present) changes.push_back(std::string("ADD INDEX ") + index.name + " (" + index.columns + ")");
    }
    return changes;
}

// The clauses that make every column of a settings table TEXT.
Result<std::vector<std::string>> settings_changes(Connection& conn, const SettingsTable& settings) {
    std::vector<std::string> changes;
    for (const char* column : settings.columns) {
        auto type = column_type(conn, settings.table, column);
        if (!type) return fail(type.error());
        if (!any_of(*type, {"text", "mediumtext", "longtext"}))
            changes.push_back(std::string("MODIFY ") + column + " TEXT NOT NULL");
    }
    return changes;
}

// One ALTER TABLE of all `changes`: the server applies it whole or not at all.
Result<void> alter(Connection& conn, const char* table, const std::vector<std::string>& changes,
                   const std::function<void(const std::string&)>& say) {
    if (changes.empty()) return {};
    std::string sql = std::string("ALTER TABLE ") + table + " ";
    for (std::size_t i = 0; i < changes.size(); ++i) sql += (i ? ", " : "") + changes[i];
    say(sql);
    auto done = conn.execute(sql);
    if (!done) return fail(std::string(table) + ": " + done.error());
    return {};
}

}  // namespace

Result<std::uint32_t> schema_version(Connection& conn) {
    auto table = conn.query_first(
        "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
        "AND TABLE_NAME = 'schema_version'");
    if (!table) return fail(table.error());
    if (!*table || (*table)->text(0).value_or("0") == "0") return 1u;
    auto row = conn.query_first("SELECT COALESCE(MAX(version), 1) FROM schema_version");
    if (!row) return fail(row.error());
    if (!*row) return 1u;
    return (*row)->uint32(0);
}

Result<void> require_current_schema(Connection& conn) {
    static std::atomic<bool> current = false;
    if (current) return {};
    auto version = schema_version(conn);
    if (!version) return fail(version.error());
    if (*version < kSchemaVersion) return fail(older_schema(*version));
    current = true;
    return {};
}

Result<void> upgrade_schema(Connection& conn, const std::function<void(const std::string&)>& say) {
    auto report = report_table_changes(conn);
    if (!report) return fail(report.error());
    if (auto done = alter(conn, "report_table", *report, say); !done) return done;
    for (const SettingsTable& settings : kSettingsTables) {
        auto changes = settings_changes(conn, settings);
        if (!changes) return fail(changes.error());
        if (auto done = alter(conn, settings.table, *changes, say); !done) return done;
    }
    auto blocks = conn.execute(
        "CREATE TABLE IF NOT EXISTS report_blocks (block INT UNSIGNED NOT NULL PRIMARY KEY, "
        "first_id BIGINT UNSIGNED NOT NULL, last_id BIGINT UNSIGNED NOT NULL, passes INT UNSIGNED NOT NULL, "
        "fails INT UNSIGNED NOT NULL, KEY by_last_id (last_id))");
    if (!blocks) return fail(blocks.error());
    // The blocks of the reports stored so far, now rather than at the report page's first look.
    auto closed = reports::close_report_blocks(conn);
    if (!closed) return fail("report_blocks: " + closed.error());
    if (*closed) say("report_blocks: " + std::to_string(*closed) + " blocks closed");
    auto table = conn.execute("CREATE TABLE IF NOT EXISTS schema_version (version INT UNSIGNED NOT NULL PRIMARY KEY)");
    if (!table) return fail(table.error());
    auto recorded = conn.execute("INSERT IGNORE INTO schema_version (version) VALUES (?)",
                                 {static_cast<std::int32_t>(kSchemaVersion)});
    if (!recorded) return fail(recorded.error());
    say("schema version " + std::to_string(kSchemaVersion) + " recorded");
    return {};
}

}  // namespace db
