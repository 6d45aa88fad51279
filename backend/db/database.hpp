#pragma once
// The station database: the connection setting, one connection per command, and statements.
//
//   auto conn = db.connect();
//   if (!conn) return fail(conn.error());
//   auto row = conn->select_first("SELECT role FROM sign_up WHERE password = ?", {password});
//
// A connection is opened at the start of a command and closed when the object goes away, on
// every path. Statements with parameters run as server-side prepared statements; `query` runs a
// plain text query. Error texts are the client library's own descriptions, unchanged.
//
// The settings may name several servers, the nodes of a cluster: a command connects to the first
// that answers and is ready, and runs its work through `with_retry`, which runs it again on the
// next node when the node or the link fails under it and no write of the first run can be doubled.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "common/settings_file.hpp"

typedef struct st_mysql MYSQL;

namespace db {

// One server of the settings' host list.
struct Host {
    std::string name;
    unsigned port = 3306;
};

// The parts of DATABASE_URL, mysql://user:password@host:port/name. Never printed or logged.
struct DatabaseUrl {
    std::string user;
    std::string password;
    std::string host;  // the server a connection is opened to: the first of `hosts`
    unsigned port = 3306;
    std::vector<Host> hosts;  // every server of the list, in the order they are tried
    std::string name;    // empty: no database chosen (an administrator's connection)
    std::string socket;  // the server's unix socket on this machine; when given, host and port are not used
    // TLS: with a CA the link is encrypted and the server's certificate and host name verified;
    // a certificate and key prove this station to the server where it asks for one.
    std::string ssl_ca, ssl_cert, ssl_key;
};

// Whether `host` is this computer (the loopback addresses, localhost).
bool is_local_host(const std::string& host);

// DATABASE_URL, from the [database] section of the settings file: user, password, host, port,
// name, ssl_ca, ssl_cert, ssl_key, tls. `host` is one server or a list of them separated by commas,
// each `name` or `name:port` (an IPv6 address with a port in brackets, [::1]:3307); `port` is the
// port of those without one. The TLS settings hold for every server of the list. A host on another
// computer is reached over TLS only: without ssl_ca it is refused, unless the file says tls = off in
// so many words.
Result<DatabaseUrl> database_url(const SettingsFile& file);

// A bound statement parameter: a text, or a 32-bit or 64-bit signed integer.
using Param = std::variant<std::string, std::int32_t, std::int64_t>;

// One fetched row. Every column arrives as text (or NULL) and is converted on reading;
// a NULL or a value that does not fit the asked form is an error text, never a crash.
class Row {
public:
    Row(std::vector<std::optional<std::string>> cells, std::shared_ptr<const std::vector<std::string>> names)
        : cells_(std::move(cells)), names_(std::move(names)) {}

    Result<std::string> text(std::size_t column) const;
    Result<std::int32_t> int32(std::size_t column) const;
    Result<std::uint32_t> uint32(std::size_t column) const;
    Result<std::int64_t> int64(std::size_t column) const;
    // Reads the given columns as texts into their fields; stops at the first that is not one.
    Result<void> read_texts(std::initializer_list<std::pair<std::size_t, std::string*>> fields) const;

private:
    friend class Connection;
    // Refills a cell in place (nullptr: NULL), reusing its storage: one Row carries a whole stream.
    void set(std::size_t column, const char* data, std::size_t length);
    Result<std::string> cell(std::size_t column) const;

    std::vector<std::optional<std::string>> cells_;
    std::shared_ptr<const std::vector<std::string>> names_;
};

class Connection {
public:
    explicit Connection(MYSQL* handle) : handle_(handle) {}
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection();

    // Prepared statements with `?` parameters: a list written out, or one built as the statement is.
    Result<std::vector<Row>> select(std::string_view sql, std::initializer_list<Param> params = {});
    Result<std::vector<Row>> select(std::string_view sql, const std::vector<Param>& params);
    Result<std::optional<Row>> select_first(std::string_view sql, std::initializer_list<Param> params = {});
    Result<std::optional<Row>> select_first(std::string_view sql, const std::vector<Param>& params);
    // Runs an INSERT, UPDATE or DELETE and returns how many rows it changed (not matched).
    Result<std::uint64_t> execute(std::string_view sql, std::initializer_list<Param> params = {});
    Result<std::uint64_t> execute(std::string_view sql, const std::vector<Param>& params);

    // Plain text queries without parameters.
    Result<std::vector<Row>> query(std::string_view sql);
    Result<std::optional<Row>> query_first(std::string_view sql);
    // Runs a plain text query and hands its rows to `visit` one by one as the server sends them,
    // keeping none: a list of any length costs one row of memory here. The Row is valid only
    // during the call. A failing `visit` ends the query with its error text.
    using RowVisitor = std::function<Result<void>(const Row&)>;
    Result<void> for_each_row(std::string_view sql, const RowVisitor& visit);

    // `text` escaped to stand between single quotes in a statement that takes no parameters
    // (CREATE USER, GRANT, SHOW ... LIKE), in this connection's character set.
    std::string escaped(std::string_view text) const;

    // The server's or client library's error number of the last statement, 0 when it succeeded.
    unsigned error_code() const { return error_code_; }
    // Whether the last statement failed because the node or the link failed under it, so that the
    // same work may succeed on another node (failure_of in database.cpp says which errors).
    bool may_succeed_elsewhere() const;
    // Whether a write of this connection may have taken effect: committed (a statement outside a
    // transaction, or a COMMIT), or sent when the link was lost, its outcome unknown.
    bool may_have_written() const { return wrote_; }

private:
    // Notes what the last statement may have written (`writes`: an INSERT, UPDATE or DELETE; `sql`:
    // its text, for one that ends a transaction).
    void after_statement(bool succeeded, bool writes, std::string_view sql);
    Result<void> read_each_row(std::string_view sql, const RowVisitor& visit);

    MYSQL* handle_;
    unsigned error_code_ = 0;
    bool in_transaction_ = false;  // as the server said after the last statement that succeeded
    bool pending_write_ = false;   // a write done inside a transaction not yet ended
    bool wrote_ = false;
};

// Every row read by `read_row` (a function of `const Row&` that returns a Result), in order; the
// first row it cannot read ends it with that row's error text.
template <class ReadRow>
auto read_rows(const std::vector<Row>& rows, ReadRow read_row)
    -> Result<std::vector<typename std::invoke_result_t<ReadRow, const Row&>::value_type>> {
    std::vector<typename std::invoke_result_t<ReadRow, const Row&>::value_type> values;
    values.reserve(rows.size());
    for (const Row& row : rows) {
        auto value = read_row(row);
        if (!value) return fail(value.error());
        values.push_back(std::move(*value));
    }
    return values;
}

// How long a connection waits for the server, in seconds: to connect, and for each answer
// (0: as long as the server takes).
struct Waits {
    unsigned connect;
    unsigned answer;
};
// A dead or unreachable server fails a station command in seconds instead of holding the window.
inline constexpr Waits kStationWaits{5, 10};
// A node of a list answers its greeting within milliseconds when it runs; one that does not in 2 s is
// frozen or cut off, and the next node is tried instead.
inline constexpr unsigned kNodeConnectWait = 2;
// A command's attempts together (with_retry) take no longer than one attempt may: connecting, and
// the answer to a statement.
inline constexpr std::chrono::seconds kCommandTime{kStationWaits.connect + kStationWaits.answer};
// An administrator's schema changes (station-db) may rightly run for minutes on a large database.
inline constexpr Waits kAdministratorWaits{10, 0};

// Opens a connection to `url` with these waits and the utf8mb4 character set; nothing more.
Result<Connection> open_connection(const DatabaseUrl& url, Waits waits = kStationWaits);

// What a command's work writes, for with_retry: whether its second run could double a write of the first.
enum class Writes {
    // Reads, and writes that a second run would make again (a part added, a setting stored with its
    // audit row): run again only while no write of the first run may have taken effect.
    plain,
    // Writes that each carry a key of their own, which a second run finds stored (a report, a
    // counter's raise, a row under a unique name): run again whatever the first run did.
    keyed,
};

// The station database as the settings reach it: the one place that opens connections for the
// commands, with the link's TLS settings and its list of hosts.
class Database {
public:
    explicit Database(const StationSettings& settings) : settings_(settings) {}

    // One connection, to the first host of the list that answers and is ready, starting with the
    // one that answered last. With several hosts, one that is a cluster node must be a synced member
    // of the primary component, and the connection's reads wait until the node has applied what the
    // cluster committed before them (wsrep_sync_wait): a node that was dropped and does not know it
    // yet cannot do that and is passed over. A database whose schema is older than the program's
    // fails here with a text naming `station-db migrate` (db/schema.hpp). The commands reach the
    // database through with_retry; this is for the administrator's tools.
    Result<Connection> connect() const;

    // How every command reaches the database. Runs `work` (Result<T>(Connection&)) on a connection
    // and, when it fails because the node or the link failed under it (Connection::may_succeed_elsewhere),
    // runs it again, whole, on a new connection to the next host, while the command is within
    // kCommandTime; each new attempt waits only as long as the command has left. Work of plain
    // writes is not run again once one of its writes may have taken effect: its failure is the answer.
    // The answer is the last attempt's, or the connection failure that ended the attempts, after
    // `unreachable` (the command's own words for it).
    template <class Work>
    auto with_retry(Work work, Writes writes = Writes::plain, std::string_view unreachable = "") const
        -> std::invoke_result_t<Work&, Connection&> {
        std::optional<std::invoke_result_t<Work&, Connection&>> outcome;
        auto ran = attempts(
            [&](Connection& conn) {
                outcome.emplace(work(conn));
                return outcome->has_value();
            },
            writes);
        if (!ran) return fail(std::string(unreachable) + ran.error());
        return std::move(*outcome);
    }

    // The settings the link is read from (the password salt and the export folder live there too).
    const StationSettings& settings() const { return settings_; }

    // How the link stood at the last command that reached for the database (the station's health):
    // whether a server took its connection, and when a command last got its answer (none yet: the
    // clock's epoch).
    struct LinkState {
        bool up = false;
        std::chrono::system_clock::time_point last_answer{};
    };
    LinkState link_state() const {
        return {link_up_, std::chrono::system_clock::time_point(std::chrono::system_clock::duration(last_answer_.load()))};
    }
    // Reaches for the database as a command would, with nothing to do there: the link's state
    // for a station that runs no commands (its login page overnight). Blocks up to kCommandTime.
    void probe() const {
        (void)with_retry([](Connection& conn) -> Result<void> {
            auto row = conn.query_first("SELECT 1");
            if (!row) return fail(row.error());
            return {};
        });
    }

private:
    Result<Connection> connect_from(std::size_t first, Waits waits, std::size_t& chosen) const;
    // Runs `attempt` (true: it succeeded) as with_retry says; fails only when no host took a connection.
    Result<void> attempts(const std::function<bool(Connection&)>& attempt, Writes writes) const;

    const StationSettings& settings_;
    mutable std::atomic<std::size_t> current_host_{0};  // the host of the list that answered last
    mutable std::atomic<bool> link_up_{false};
    mutable std::atomic<std::chrono::system_clock::rep> last_answer_{0};
};

}  // namespace db
