#include "upgrade/upgrade_schema.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <vector>

#include "audit/audit.hpp"
#include "db/accounts.hpp"
#include "db/database.hpp"
#include "db/schema.hpp"
#include "reports/report_blocks.hpp"

namespace db {

namespace {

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

// The report key's column, as schema.sql gives it: rows written without a key get one of their own.
constexpr const char* kReportKeyColumn = "BINARY(16) NOT NULL DEFAULT (UNHEX(REPLACE(UUID(), '-', '')))";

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
    // Each report's own key replaces the key over its contents, which refused a second real report
    // equal to an earlier one. Every row is kept; each gets a key of its own as the column is added.
    auto key = column_type(conn, "report_table", "report_key");
    if (!key) return fail(key.error());
    if (key->empty()) changes.push_back(std::string("ADD COLUMN report_key ").append(kReportKeyColumn));
    auto unique_key = has_index(conn, "report_table", "by_report_key");
    if (!unique_key) return fail(unique_key.error());
    if (!*unique_key) changes.push_back("ADD UNIQUE KEY by_report_key (report_key)");
    // Who approved a rejection, and the station: after the key, as a new database has them.
    for (const char* column : {"approved_by", "station"}) {
        auto type = column_type(conn, "report_table", column);
        if (!type) return fail(type.error());
        if (type->empty()) changes.push_back(std::string("ADD COLUMN ") + column + " VARCHAR(255) NOT NULL DEFAULT ''");
    }
    auto contents_key = has_index(conn, "report_table", "one_report");
    if (!contents_key) return fail(contents_key.error());
    if (*contents_key) changes.push_back("DROP KEY one_report");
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

// One counter row of `name` with the counts of all its rows, in one transaction.
Result<void> merge_counter_rows_of(Connection& conn, const std::string& name, std::int64_t pass, std::int64_t fails) {
    if (auto begun = conn.query("START TRANSACTION"); !begun) return fail(begun.error());
    auto deleted = conn.execute("DELETE FROM part_add WHERE part_name = ?", {name});
    auto inserted = deleted ? conn.execute("INSERT INTO part_add (part_name, pass_, fail_) VALUES (?, ?, ?)",
                                           {name, pass, fails})
                            : deleted;
    if (!inserted) {
        (void)conn.query("ROLLBACK");
        return fail(inserted.error());
    }
    if (auto committed = conn.query("COMMIT"); !committed) return fail(committed.error());
    return {};
}

// The first schema let two overlapping first uses of a part name make two counter rows. Each name's
// rows become one with their counts added, and then the name is a unique key.
Result<void> merge_counter_rows(Connection& conn, const std::function<void(const std::string&)>& say) {
    auto unique = conn.query_first(
        "SELECT 1 FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'part_add' "
        "AND INDEX_NAME = 'by_part_name' AND NON_UNIQUE = 0 LIMIT 1");
    if (!unique) return fail(unique.error());
    if (*unique) return {};
    // Grouped as the unique key will compare the names: by the column's collation.
    auto names = conn.query(
        "SELECT MIN(part_name), COUNT(*), SUM(pass_), SUM(fail_) FROM part_add GROUP BY part_name HAVING COUNT(*) > 1");
    if (!names) return fail("part_add: " + names.error());
    for (const Row& row : *names) {
        std::string name;
        auto read = row.read_texts({{0, &name}});
        auto rows = row.int64(1), pass = row.int64(2), fails = row.int64(3);
        if (!read || !rows || !pass || !fails) return fail("part_add: a counter row cannot be read");
        if (auto merged = merge_counter_rows_of(conn, name, *pass, *fails); !merged)
            return fail("part_add: " + merged.error());
        say("part_add: the " + std::to_string(*rows) + " counter rows of '" + name + "' merged into one: pass_ " +
            std::to_string(*pass) + ", fail_ " + std::to_string(*fails));
    }
    auto by_name = has_index(conn, "part_add", "by_part_name");
    if (!by_name) return fail(by_name.error());
    std::vector<std::string> changes;
    if (*by_name) changes.push_back("DROP KEY by_part_name");
    changes.push_back("ADD UNIQUE KEY by_part_name (part_name)");
    return alter(conn, "part_add", changes, say);
}

// The station's accounts of this database keep per table only what the station's commands use
// (before version 4 they held row rights over the whole database).
Result<void> station_rights(Connection& conn, bool tls, const std::function<void(const std::string&)>& say) {
    auto name = conn.query_first("SELECT DATABASE()");
    if (!name || !*name) return fail(name ? std::string("no database chosen") : name.error());
    auto database = (*name)->text(0);
    if (!database) return fail(database.error());
    auto accounts = station_accounts(conn, *database);
    if (!accounts) return fail("the station's accounts: " + accounts.error());
    for (const Account& account : *accounts)
        if (auto granted = grant_station_rights(conn, *database, account, tls, say); !granted) return granted;
    return {};
}

}  // namespace

Result<void> upgrade_schema(Connection& conn, const std::function<void(const std::string&)>& say, bool tls) {
    if (auto merged = merge_counter_rows(conn, say); !merged) return merged;
    auto report = report_table_changes(conn);
    if (!report) return fail(report.error());
    const bool keys_given = std::ranges::any_of(*report, [](const std::string& change) {
        return change.starts_with("ADD COLUMN report_key");
    });
    if (auto done = alter(conn, "report_table", *report, say); !done) return done;
    if (keys_given) {
        auto count = conn.query_first("SELECT COUNT(*) FROM report_table");
        if (!count || !*count) return fail("report_table: " + (count ? std::string("no count") : count.error()));
        say("report_table: every report kept (" + (*count)->text(0).value_or("?") + "), each with a key of its own");
    }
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
    auto raises = conn.execute(
        "CREATE TABLE IF NOT EXISTS counter_raises (raise_key BINARY(16) NOT NULL PRIMARY KEY, "
        "raised_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, KEY by_raised_at (raised_at))");
    if (!raises) return fail("counter_raises: " + raises.error());
    auto trail = conn.execute(
        "CREATE TABLE IF NOT EXISTS audit_trail (id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY, "
        "made_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP, made_by VARCHAR(255) NOT NULL, "
        "command VARCHAR(64) NOT NULL, before_rows MEDIUMTEXT NOT NULL, after_rows MEDIUMTEXT NOT NULL, "
        "KEY by_made_at (made_at))");
    if (!trail) return fail("audit_trail: " + trail.error());
    // The server writes the trail from now on; the rows the station wrote stay as they are.
    if (auto triggers = audit::install_triggers(conn); !triggers) return fail("audit_trail: " + triggers.error());
    say("audit_trail: written by the server's triggers on every change of users, parts and settings");
    auto table = conn.execute("CREATE TABLE IF NOT EXISTS schema_version (version INT UNSIGNED NOT NULL PRIMARY KEY)");
    if (!table) return fail(table.error());
    if (auto granted = station_rights(conn, tls, say); !granted) return granted;
    auto recorded = conn.execute("INSERT IGNORE INTO schema_version (version) VALUES (?)",
                                 {static_cast<std::int32_t>(kSchemaVersion)});
    if (!recorded) return fail(recorded.error());
    say("schema version " + std::to_string(kSchemaVersion) + " recorded");
    return {};
}

}  // namespace db
