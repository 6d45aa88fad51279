// migrate brings a database made by an older version of the station to the schema this one needs,
// in place and keeping every row, with the same administrator connection as init. Running it
// again, also after an interruption, finishes what is left. Stop the station while it runs: the
// station refuses to work on an older schema and keeps its reports on disk until it is done.
#include <iostream>
#include <string>

#include "db/schema.hpp"
#include "station_db.hpp"
#include "upgrade/upgrade_schema.hpp"

namespace station_db {

int migrate(const Options& options) {
    const Server server = server_of(options);
    const std::string database = options.value_or("--database", "tavrin_project");
    if (!plain_name(database)) die("database names may hold only A-Z, a-z, 0-9 and _");
    db::Connection conn = connect_as_administrator(server);
    if (!database_exists(conn, database)) die("there is no database " + database + " (station-db init creates one)");
    run(conn, "USE `" + database + "`");
    auto version = db::schema_version(conn);
    if (!version) die(version.error());
    const std::string current = std::to_string(db::kSchemaVersion), found = std::to_string(*version);
    if (*version > db::kSchemaVersion)
        die("the database " + database + " has schema version " + found + ", newer than this program's " + current +
            "; nothing changed");
    if (*version == db::kSchemaVersion) {
        std::cout << "The database " << database << " is at schema version " << current << ": nothing to do.\n";
        return 0;
    }
    std::cout << "Bringing the database " << database << " from schema version " << found << " to " << current
              << ":\n" << std::flush;
    auto upgraded = db::upgrade_schema(
        conn, [](const std::string& step) { std::cout << "  " << step << "\n" << std::flush; }, !server.clear_text);
    if (!upgraded) die(upgraded.error() + "\nEach step done so far is done whole: run station-db migrate again to finish.");
    std::cout << "The database " << database << " is at schema version " << current << ".\n";
    return 0;
}

}  // namespace station_db
