/*
 * Reads the schema version a station database records, counting a missing or empty schema_version
 * table as 1, and refuses to go on while that version is older than kSchemaVersion.
 */
#include "db/schema.hpp"

#include <atomic>

#include "db/database.hpp"

namespace db {

namespace {

std::string older_schema(std::uint32_t found) {
    return "The station database has schema version " + std::to_string(found) + ", and this station needs version " +
           std::to_string(kSchemaVersion) + ": an administrator brings it up to date with station-db migrate";
}

}  // namespace

Result<std::uint32_t> schema_version(Connection& conn) {
    auto table = conn.query_first(
        "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
        "AND TABLE_NAME = 'schema_version'");
    if (!table) return fail(table.error());
    // No row, or a count of "0", means the schema_version table does not exist.
    if (!*table || (*table)->text(0).value_or("0") == "0") return 1u;
    auto row = conn.query_first("SELECT COALESCE(MAX(version), 1) FROM schema_version");
    if (!row) return fail(row.error());
    if (!*row) return 1u;
    return (*row)->uint32(0);
}

Result<void> require_current_schema(Connection& conn) {
    // Set only after a check passes, so a failing check is repeated on each call; a version newer
    // than kSchemaVersion also passes.
    static std::atomic<bool> current = false;
    if (current) return {};
    auto version = schema_version(conn);
    if (!version) return fail(version.error());
    if (*version < kSchemaVersion) return fail(older_schema(*version));
    current = true;
    return {};
}

}  // namespace db
