#pragma once
// The version of the station database's schema: what this program needs, what a database has, and
// the upgrade of an older database in place.
//
// schema.sql creates the current version and records it in schema_version. A database from before
// versions were recorded has no such table and counts as version 1. `station-db migrate` runs
// upgrade_schema with administrator rights; the station itself only checks the version.
#include <cstdint>
#include <functional>
#include <string>

#include "common/result.hpp"

namespace db {

class Connection;

constexpr std::uint32_t kSchemaVersion = 5;

// The highest version recorded in the database of `conn` (1 when none is recorded).
Result<std::uint32_t> schema_version(Connection& conn);

// Fails with a text naming `station-db migrate` while the database is older than kSchemaVersion.
// Once it has found the database current, it answers at once for the rest of the process: a
// database is never taken back to an older schema.
Result<void> require_current_schema(Connection& conn);

// Brings the database of `conn` to kSchemaVersion in place, keeping every row, and tells each
// change through `say`. Every step first looks at what the database has and changes only what is
// missing, each in one statement that the server applies whole or not at all; the version is
// recorded last. So running it again, also after an interruption, finishes the work. The station's
// accounts get the rights of db/accounts.hpp; one on another computer must use TLS unless `tls` is
// false (the administrator chose clear text).
Result<void> upgrade_schema(Connection& conn, const std::function<void(const std::string&)>& say, bool tls = true);

}  // namespace db
