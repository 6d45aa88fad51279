#pragma once
// The version of the station database's schema: what this program needs and what a database has.
//
// schema.sql creates the current version and records it in schema_version. A database from before
// versions were recorded has no such table and counts as version 1. `station-db migrate` runs
// upgrade_schema (upgrade/upgrade_schema.hpp) with administrator rights; the station itself only
// checks the version.
#include <cstdint>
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

}  // namespace db
