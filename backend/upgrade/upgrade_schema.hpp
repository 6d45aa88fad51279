#pragma once
// The upgrade of an older station database in place, to the schema this program needs
// (db/schema.hpp). It reaches every concern's tables (reports and their blocks, the audit trail's
// triggers, the accounts' rights), so it sits above them all; `station-db migrate` runs it.
#include <functional>
#include <string>

#include "common/result.hpp"

namespace db {

class Connection;

// Brings the database of `conn` to kSchemaVersion in place, keeping every row, and tells each
// change through `say`. Every step first looks at what the database has and changes only what is
// missing, each in one statement that the server applies whole or not at all; the version is
// recorded last. So running it again, also after an interruption, finishes the work. The station's
// accounts get the rights of db/accounts.hpp; one on another computer must use TLS unless `tls` is
// false (the administrator chose clear text).
Result<void> upgrade_schema(Connection& conn, const std::function<void(const std::string&)>& say, bool tls = true);

}  // namespace db
