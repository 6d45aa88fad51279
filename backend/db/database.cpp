#include "db/database.hpp"

#include <mysql.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <mutex>
#include <utility>

#include "db/schema.hpp"

namespace db {

// ---- DATABASE_URL ---------------------------------------------------------------------------

namespace {

Result<unsigned> port_number(const std::string& text) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value == 0 || value > 65535) return fail(text);
    return value;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// One entry of the host list: name, name:port, [v6 address]:port, or a bare v6 address.
Result<Host> host_of(const std::string& entry, unsigned default_port, const std::string& path) {
    std::string name = entry, port;
    if (entry.starts_with('[')) {
        const auto close = entry.find(']');
        if (close == std::string::npos || (close + 1 < entry.size() && entry[close + 1] != ':'))
            return fail("The database host '" + entry + "' in " + path + " is not a host or host:port");
        name = entry.substr(1, close - 1);
        if (close + 1 < entry.size()) port = entry.substr(close + 2);
    } else if (const auto colon = entry.find(':'); colon != std::string::npos && entry.find(':', colon + 1) == std::string::npos) {
        name = entry.substr(0, colon);
        port = entry.substr(colon + 1);
    }
    if (name.empty()) return fail("The database host list in " + path + " has an empty host");
    if (port.empty()) return Host{name, default_port};
    auto number = port_number(port);
    if (!number) return fail("The database port '" + port + "' of " + name + " in " + path + " is not a port number");
    return Host{name, *number};
}

Result<std::vector<Host>> host_list(const std::string& text, unsigned default_port, const std::string& path) {
    std::vector<Host> hosts;
    std::size_t at = 0;
    while (true) {
        const auto comma = text.find(',', at);
        auto host = host_of(trimmed(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at)),
                            default_port, path);
        if (!host) return fail(host.error());
        hosts.push_back(std::move(*host));
        if (comma == std::string::npos) return hosts;
        at = comma + 1;
    }
}

}  // namespace

Result<DatabaseUrl> database_url(const SettingsFile& file) {
    DatabaseUrl url;
    url.user = file.get("database", "user").value_or("zozezize");
    url.name = file.get("database", "name").value_or("tavrin_project");
    auto password = file.get("database", "password");
    if (!password || password->empty())
        return fail("No database password is set: add password= to the [database] section of " + file.path());
    url.password = *password;
    std::string port = file.get("database", "port").value_or("3306");
    auto default_port = port_number(port);
    if (!default_port) return fail("The database port '" + port + "' in " + file.path() + " is not a port number");
    auto hosts = host_list(file.get("database", "host").value_or("127.0.0.1"), *default_port, file.path());
    if (!hosts) return fail(hosts.error());
    url.hosts = std::move(*hosts);
    url.host = url.hosts.front().name;
    url.port = url.hosts.front().port;

    for (auto [key, field] : {std::pair{"ssl_ca", &url.ssl_ca}, {"ssl_cert", &url.ssl_cert}, {"ssl_key", &url.ssl_key}}) {
        auto path = file.absolute_path("database", key);
        if (!path) return fail(path.error());
        *field = path->value_or("");
    }
    const std::string tls = file.get("database", "tls").value_or("on");
    if (tls != "on" && tls != "off")
        return fail("The tls setting '" + tls + "' in " + file.path() + " is neither on nor off");
    if (url.ssl_ca.empty() && (!url.ssl_cert.empty() || !url.ssl_key.empty()))
        return fail("ssl_cert and ssl_key in " + file.path() + " need ssl_ca, the CA that signed the server's certificate");
    // Rows, logins and the reply to the login query would cross the plant's network readable and
    // forgeable: clear text only when every host of the list is this computer.
    for (const Host& host : url.hosts)
        if (!is_local_host(host.name) && url.ssl_ca.empty() && tls != "off")
            return fail("The database host " + host.name + " is on another computer and no ssl_ca is set: add ssl_ca= "
                        "with the CA certificate of the server to the [database] section of " + file.path() +
                        " (or tls = off to send everything in clear text)");
    return url;
}

bool is_local_host(const std::string& host) { return host == "127.0.0.1" || host == "localhost" || host == "::1"; }

// ---- Rows -----------------------------------------------------------------------------------

Result<std::string> Row::cell(std::size_t column) const {
    std::string name = column < names_->size() ? (*names_)[column] : std::to_string(column);
    if (column >= cells_.size()) return fail("The query returned no column " + name);
    if (!cells_[column]) return fail("The column " + name + " holds NULL where a value is required");
    return *cells_[column];
}

Result<std::string> Row::text(std::size_t column) const { return cell(column); }

Result<void> Row::read_texts(std::initializer_list<std::pair<std::size_t, std::string*>> fields) const {
    for (auto [column, field] : fields) {
        auto value = text(column);
        if (!value) return fail(value.error());
        *field = std::move(*value);
    }
    return {};
}

void Row::set(std::size_t column, const char* data, std::size_t length) {
    if (!data) cells_[column].reset();
    else if (cells_[column]) cells_[column]->assign(data, length);
    else cells_[column].emplace(data, length);
}

namespace {
template <class Int>
Result<Int> to_integer(const std::string& text, std::string_view column, std::string_view form) {
    Int value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty())
        return fail("The column " + std::string(column) + " holds '" + text + "', not a " + std::string(form));
    return value;
}
}  // namespace

Result<std::int32_t> Row::int32(std::size_t column) const {
    auto text = cell(column);
    if (!text) return fail(text.error());
    return to_integer<std::int32_t>(*text, (*names_)[column], "32-bit integer");
}

Result<std::uint32_t> Row::uint32(std::size_t column) const {
    auto text = cell(column);
    if (!text) return fail(text.error());
    return to_integer<std::uint32_t>(*text, (*names_)[column], "32-bit unsigned integer");
}

Result<std::int64_t> Row::int64(std::size_t column) const {
    auto text = cell(column);
    if (!text) return fail(text.error());
    return to_integer<std::int64_t>(*text, (*names_)[column], "64-bit integer");
}

// ---- Prepared statements --------------------------------------------------------------------

namespace {

struct StatementClose {
    void operator()(MYSQL_STMT* statement) const { mysql_stmt_close(statement); }
};
using Statement = std::unique_ptr<MYSQL_STMT, StatementClose>;

struct ResultFree {
    void operator()(MYSQL_RES* result) const { mysql_free_result(result); }
};
using ResultSet = std::unique_ptr<MYSQL_RES, ResultFree>;

std::string statement_error(MYSQL_STMT* statement) { return mysql_stmt_error(statement); }

// The statement's error text, its number kept in `code`.
std::unexpected<std::string> statement_failed(MYSQL_STMT* statement, unsigned& code) {
    code = mysql_stmt_errno(statement);
    return fail(statement_error(statement));
}

// Prepares `sql`, binds `params` in order and executes it; a failure's error number goes to `code`.
Result<Statement> run_prepared(MYSQL* handle, std::string_view sql, std::span<const Param> params, unsigned& code) {
    Statement statement(mysql_stmt_init(handle));
    if (!statement) {
        code = mysql_errno(handle);
        return fail(mysql_error(handle));
    }
    if (mysql_stmt_prepare(statement.get(), sql.data(), sql.size()) != 0) return statement_failed(statement.get(), code);
    if (mysql_stmt_param_count(statement.get()) != params.size())
        return fail("The statement takes " + std::to_string(mysql_stmt_param_count(statement.get())) +
                    " parameters, " + std::to_string(params.size()) + " given");

    std::vector<MYSQL_BIND> binds(params.size());
    std::vector<unsigned long> lengths(params.size());
    std::size_t i = 0;
    for (const Param& param : params) {
        MYSQL_BIND& bind = binds[i];
        if (const auto* text = std::get_if<std::string>(&param)) {
            lengths[i] = text->size();
            bind.buffer_type = MYSQL_TYPE_STRING;
            bind.buffer = const_cast<char*>(text->data());
            bind.buffer_length = text->size();
            bind.length = &lengths[i];
        } else if (const auto* number = std::get_if<std::int32_t>(&param)) {
            bind.buffer_type = MYSQL_TYPE_LONG;
            bind.buffer = const_cast<std::int32_t*>(number);
            bind.is_unsigned = false;
        } else {
            bind.buffer_type = MYSQL_TYPE_LONGLONG;
            bind.buffer = const_cast<std::int64_t*>(&std::get<std::int64_t>(param));
            bind.is_unsigned = false;
        }
        ++i;
    }
    if (!binds.empty() && mysql_stmt_bind_param(statement.get(), binds.data()) != 0)
        return statement_failed(statement.get(), code);
    if (mysql_stmt_execute(statement.get()) != 0) return statement_failed(statement.get(), code);
    return statement;
}

// A result column read as text into `buffer`, its length and NULL flag into the other two.
MYSQL_BIND text_bind(std::string& buffer, unsigned long* length, my_bool* is_null) {
    MYSQL_BIND bind{};
    bind.buffer_type = MYSQL_TYPE_STRING;
    bind.buffer = buffer.data();
    bind.buffer_length = buffer.size();
    bind.length = length;
    bind.is_null = is_null;
    return bind;
}

// Fetches every row of an executed statement, each column as text.
Result<std::vector<Row>> fetch_rows(MYSQL_STMT* statement, std::size_t limit, unsigned& code) {
    ResultSet meta(mysql_stmt_result_metadata(statement));
    if (!meta) return std::vector<Row>{};
    const unsigned columns = mysql_num_fields(meta.get());
    const MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
    auto names = std::make_shared<std::vector<std::string>>();
    for (unsigned c = 0; c < columns; ++c) names->emplace_back(fields[c].name);

    std::vector<MYSQL_BIND> binds(columns);
    std::vector<std::string> buffers(columns, std::string(64, '\0'));
    std::vector<unsigned long> lengths(columns);
    std::vector<my_bool> nulls(columns);
    for (unsigned c = 0; c < columns; ++c) binds[c] = text_bind(buffers[c], &lengths[c], &nulls[c]);
    if (mysql_stmt_bind_result(statement, binds.data()) != 0) return statement_failed(statement, code);

    std::vector<Row> rows;
    while (rows.size() < limit) {
        int status = mysql_stmt_fetch(statement);
        if (status == MYSQL_NO_DATA) break;
        if (status == 1) return statement_failed(statement, code);
        std::vector<std::optional<std::string>> cells(columns);
        for (unsigned c = 0; c < columns; ++c) {
            if (nulls[c]) continue;
            if (lengths[c] > buffers[c].size()) {
                // A long text: read it whole into its own buffer. The bound buffer stays as it is:
                // the statement keeps writing the next rows there.
                std::string whole(lengths[c], '\0');
                unsigned long whole_length = 0;
                MYSQL_BIND bind = text_bind(whole, &whole_length, nullptr);
                if (mysql_stmt_fetch_column(statement, &bind, c, 0) != 0) return statement_failed(statement, code);
                cells[c] = std::move(whole);
                continue;
            }
            cells[c] = buffers[c].substr(0, lengths[c]);
        }
        rows.emplace_back(std::move(cells), names);
    }
    return rows;
}

}  // namespace

// ---- Connection -----------------------------------------------------------------------------

namespace {

// What a failed statement's error number says about running the command's work on another node.
enum class Failure {
    here,         // the statement itself, or this database: every node answers the same
    refused,      // the node kept nothing of the statement's transaction, and another node may take it
    link_lost,    // the node or the link went while the statement ran: a commit in flight may have been made
};

// The one list of the errors that another node may not give. Not on it: 4165 (a table whose engine
// the cluster does not replicate, the same on every node); 2002, 2003, 2026 (connecting failed:
// the next host is tried before any work runs, Database::connect_from).
Failure failure_of(unsigned code) {
    switch (code) {
    case 1047:  // "WSREP has not yet prepared node for application use": outside the primary component,
                // or still catching up
    case 1180:  // a commit that could not be replicated ("Not connected to Primary Component"), rolled back
    case 1213:  // lost to another write: a deadlock, or on a cluster a commit that failed certification
                // against another node's; the transaction is rolled back
    case 1205:  // a lock wait timed out, and how a read ends whose wait for the cluster (wsrep_sync_wait)
                // the node could not complete
        return Failure::refused;
    case 1053:  // the server is shutting down
    case 1927:  // the connection was killed (a node leaving ends its connections)
    case 2006:  // the server went away
    case 2013:  // the connection was lost during the statement
    case 2026:  // a TLS link's read or write failed: the server died ("unexpected eof") or stopped
                // answering ("Connection timed out")
    case 2055:  // the connection was lost, with the system's error
        return Failure::link_lost;
    default:
        return Failure::here;
    }
}

// Whether `sql` begins with `word`, in any case, after blanks.
bool starts_with_word(std::string_view sql, std::string_view word) {
    const auto first = sql.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || sql.size() - first < word.size()) return false;
    return std::equal(word.begin(), word.end(), sql.begin() + static_cast<std::ptrdiff_t>(first),
                      [](char a, char b) { return a == std::toupper(static_cast<unsigned char>(b)); });
}

}  // namespace

Connection::Connection(Connection&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      error_code_(other.error_code_),
      in_transaction_(other.in_transaction_),
      pending_write_(other.pending_write_),
      wrote_(other.wrote_) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        if (handle_) mysql_close(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
        error_code_ = other.error_code_;
        in_transaction_ = other.in_transaction_;
        pending_write_ = other.pending_write_;
        wrote_ = other.wrote_;
    }
    return *this;
}

Connection::~Connection() {
    if (handle_) mysql_close(handle_);
}

namespace {

Result<std::vector<Row>> select_rows(MYSQL* handle, std::string_view sql, std::span<const Param> params,
                                     std::size_t limit, unsigned& code) {
    code = 0;
    auto statement = run_prepared(handle, sql, params, code);
    if (!statement) return fail(statement.error());
    return fetch_rows(statement->get(), limit, code);
}

Result<std::optional<Row>> first_of(Result<std::vector<Row>> rows) {
    if (!rows) return fail(rows.error());
    if (rows->empty()) return std::optional<Row>{};
    return std::optional<Row>(std::move(rows->front()));
}

Result<std::uint64_t> changed_rows(MYSQL* handle, std::string_view sql, std::span<const Param> params, unsigned& code) {
    code = 0;
    auto statement = run_prepared(handle, sql, params, code);
    if (!statement) return fail(statement.error());
    return static_cast<std::uint64_t>(mysql_stmt_affected_rows(statement->get()));
}

}  // namespace

Result<std::vector<Row>> Connection::select(std::string_view sql, std::initializer_list<Param> params) {
    return select(sql, std::vector<Param>(params));
}

Result<std::vector<Row>> Connection::select(std::string_view sql, const std::vector<Param>& params) {
    auto rows = select_rows(handle_, sql, params, SIZE_MAX, error_code_);
    after_statement(rows.has_value(), false, sql);
    return rows;
}

Result<std::optional<Row>> Connection::select_first(std::string_view sql, std::initializer_list<Param> params) {
    return select_first(sql, std::vector<Param>(params));
}

Result<std::optional<Row>> Connection::select_first(std::string_view sql, const std::vector<Param>& params) {
    auto rows = select_rows(handle_, sql, params, 1, error_code_);
    after_statement(rows.has_value(), false, sql);
    return first_of(std::move(rows));
}

Result<std::uint64_t> Connection::execute(std::string_view sql, std::initializer_list<Param> params) {
    return execute(sql, std::vector<Param>(params));
}

Result<std::uint64_t> Connection::execute(std::string_view sql, const std::vector<Param>& params) {
    auto changed = changed_rows(handle_, sql, params, error_code_);
    after_statement(changed.has_value(), true, sql);
    return changed;
}

Result<void> Connection::for_each_row(std::string_view sql, const RowVisitor& visit) {
    auto read = read_each_row(sql, visit);
    after_statement(read.has_value() || error_code_ == 0, false, sql);
    return read;
}

Result<void> Connection::read_each_row(std::string_view sql, const RowVisitor& visit) {
    error_code_ = 0;
    const auto failed = [this] {
        error_code_ = mysql_errno(handle_);
        return fail(mysql_error(handle_));
    };
    if (mysql_real_query(handle_, sql.data(), sql.size()) != 0) return failed();
    // Rows are read from the connection as they come instead of being stored first; freeing the
    // result reads and drops whatever a stopped visit left.
    ResultSet result(mysql_use_result(handle_));
    if (!result) {
        if (mysql_errno(handle_) != 0) return failed();
        return {};
    }
    const unsigned columns = mysql_num_fields(result.get());
    const MYSQL_FIELD* fields = mysql_fetch_fields(result.get());
    auto names = std::make_shared<std::vector<std::string>>();
    for (unsigned c = 0; c < columns; ++c) names->emplace_back(fields[c].name);
    Row row(std::vector<std::optional<std::string>>(columns), names);
    while (MYSQL_ROW cells = mysql_fetch_row(result.get())) {
        const unsigned long* lengths = mysql_fetch_lengths(result.get());
        for (unsigned c = 0; c < columns; ++c) row.set(c, cells[c], lengths[c]);
        auto visited = visit(row);
        if (!visited) return visited;
    }
    if (mysql_errno(handle_) != 0) return failed();
    return {};
}

Result<std::vector<Row>> Connection::query(std::string_view sql) {
    std::vector<Row> rows;
    auto read = for_each_row(sql, [&rows](const Row& row) -> Result<void> {
        rows.push_back(row);
        return {};
    });
    if (!read) return fail(read.error());
    return rows;
}

Result<std::optional<Row>> Connection::query_first(std::string_view sql) {
    auto rows = query(sql);
    if (!rows) return fail(rows.error());
    if (rows->empty()) return std::optional<Row>{};
    return std::optional<Row>(std::move(rows->front()));
}

std::string Connection::escaped(std::string_view text) const {
    std::string out(text.size() * 2 + 1, '\0');
    out.resize(mysql_real_escape_string(handle_, out.data(), text.data(), text.size()));
    return out;
}

// ---- Opening ----------------------------------------------------------------------------------

Result<Connection> open_connection(const DatabaseUrl& url, Waits waits) {
    static std::once_flag library;
    std::call_once(library, [] { mysql_library_init(0, nullptr, nullptr); });

    MYSQL* handle = mysql_init(nullptr);
    if (!handle) return fail("Out of memory for a database connection");
    Connection connection(handle);  // closes the handle on every path from here

    mysql_options(handle, MYSQL_OPT_CONNECT_TIMEOUT, &waits.connect);
    if (waits.answer != 0) {
        mysql_options(handle, MYSQL_OPT_READ_TIMEOUT, &waits.answer);
        mysql_options(handle, MYSQL_OPT_WRITE_TIMEOUT, &waits.answer);
    }
    mysql_options(handle, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!url.ssl_ca.empty()) {
        const my_bool on = 1;
        mysql_options(handle, MYSQL_OPT_SSL_CA, url.ssl_ca.c_str());
        if (!url.ssl_cert.empty()) mysql_options(handle, MYSQL_OPT_SSL_CERT, url.ssl_cert.c_str());
        if (!url.ssl_key.empty()) mysql_options(handle, MYSQL_OPT_SSL_KEY, url.ssl_key.c_str());
        mysql_options(handle, MYSQL_OPT_SSL_ENFORCE, &on);
        mysql_options(handle, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
    }
    const bool over_socket = !url.socket.empty();
    // An empty password or name is none at all: the client library's default password (none, or
    // MYSQL_PWD), no database chosen. No CLIENT_FOUND_ROWS: affected-row counts are rows actually changed.
    auto given = [](const std::string& text) { return text.empty() ? nullptr : text.c_str(); };
    if (!mysql_real_connect(handle, over_socket ? "localhost" : url.host.c_str(), url.user.c_str(),
                            given(url.password), given(url.name), over_socket ? 0 : url.port,
                            over_socket ? url.socket.c_str() : nullptr, 0)) {
        // The library's TLS texts name neither the server nor the CA that was to vouch for it.
        const std::string error = mysql_error(handle);
        constexpr unsigned kTlsFailed = 2026;  // CR_SSL_CONNECTION_ERROR
        const bool tls_failed = mysql_errno(handle) == kTlsFailed || error.find("SSL") != std::string::npos ||
                                error.find("TLS") != std::string::npos || error.find("certificate") != std::string::npos;
        if (!url.ssl_ca.empty() && tls_failed)
            return fail(error + " (TLS to " + (over_socket ? url.socket : url.host + ":" + std::to_string(url.port)) +
                        ", CA file " + url.ssl_ca + ")");
        return fail(error);
    }
    return connection;
}

bool Connection::may_succeed_elsewhere() const { return failure_of(error_code_) != Failure::here; }

void Connection::after_statement(bool succeeded, bool writes, std::string_view sql) {
    if (!succeeded) {
        // The link lost under a write that commits at once, or under the COMMIT of a transaction that
        // holds one: whether it was stored is unknown. Any other statement lost in a transaction
        // leaves it uncommitted, and the server rolls it back.
        if (failure_of(error_code_) == Failure::link_lost &&
            ((writes && !in_transaction_) || (pending_write_ && starts_with_word(sql, "COMMIT"))))
            wrote_ = true;
        return;
    }
    unsigned status = 0;
    mariadb_get_infov(handle_, MARIADB_CONNECTION_SERVER_STATUS, &status);
    in_transaction_ = (status & SERVER_STATUS_IN_TRANS) != 0;
    pending_write_ = pending_write_ || writes;
    if (pending_write_ && !in_transaction_) {
        // Outside a transaction a write commits at once; a transaction's, when it ends other than rolled back.
        if (!starts_with_word(sql, "ROLLBACK")) wrote_ = true;
        pending_write_ = false;
    }
}

namespace {

// Whether the node `conn` reached may take a station's commands. A cluster node must be a synced
// member of the primary component by its own account; and as a node that was frozen and thawed
// still gives that account until it notices it was dropped, the session's reads wait until the
// node has applied what the cluster committed before them (wsrep_sync_wait = 1): a node the others
// dropped cannot learn that from them, and the read fails instead of answering from before. A server
// that is no cluster node (no wsrep, or wsrep off) is taken as it is.
Result<void> ready_node(Connection& conn, const Host& host) {
    constexpr unsigned kUnknownVariable = 1193;
    auto wsrep = conn.query_first("SELECT @@wsrep_on");
    if (!wsrep) return conn.error_code() == kUnknownVariable ? Result<void>{} : fail(wsrep.error());
    if (!*wsrep || (*wsrep)->text(0).value_or("0") != "1") return {};
    if (auto causal = conn.query("SET SESSION wsrep_sync_wait = 1"); !causal) return fail(causal.error());
    auto state = conn.query_first(
        "SELECT (SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = 'WSREP_LOCAL_STATE'),"
        " (SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = 'WSREP_CLUSTER_STATUS')");
    if (!state) return fail(state.error());
    const std::string local = *state ? (*state)->text(0).value_or("?") : "?";
    const std::string cluster = *state ? (*state)->text(1).value_or("?") : "?";
    constexpr const char* kSynced = "4";
    if (local != kSynced || cluster != "Primary")
        return fail("The database node " + host.name + ":" + std::to_string(host.port) +
                    " is not a synced member of the cluster's primary component (its state " + local + ", " +
                    cluster + ")");
    return {};
}

}  // namespace

Result<Connection> Database::connect() const {
    std::size_t chosen = 0;
    return connect_from(current_host_, kStationWaits, chosen);
}

Result<Connection> Database::connect_from(std::size_t first, Waits waits, std::size_t& chosen) const {
    auto file = settings_.file();
    if (!file) return fail(file.error());
    auto url = database_url(*file);
    if (!url) return fail(url.error());
    const std::size_t count = url->hosts.size();
    // With another node to go to, one that does not greet at once is not waited for.
    if (count > 1) waits.connect = std::min(waits.connect, kNodeConnectWait);
    std::string first_failure;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = (first + i) % count;
        DatabaseUrl one = *url;
        one.host = url->hosts[at].name;
        one.port = url->hosts[at].port;
        auto connection = open_connection(one, waits);
        // One server alone leaves no choice, and is not asked.
        if (connection && count > 1)
            if (auto ready = ready_node(*connection, url->hosts[at]); !ready) connection = fail(ready.error());
        // A database older than the program would fail the commands' statements one by one, a report
        // save among them; refused here, every command says what to do and a report is kept on disk.
        if (connection)
            if (auto current = require_current_schema(*connection); !current) {
                if (!connection->may_succeed_elsewhere()) return fail(current.error());
                connection = fail(current.error());
            }
        if (connection) {
            current_host_ = chosen = at;
            return connection;
        }
        if (first_failure.empty()) first_failure = connection.error();
    }
    return fail(first_failure);
}

Result<void> Database::attempts(const std::function<bool(Connection&)>& attempt, Writes writes) const {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    Waits waits = kStationWaits;
    std::size_t host = current_host_;
    while (true) {
        auto connection = connect_from(host, waits, host);
        link_up_ = connection.has_value();
        if (!connection) return fail(connection.error());
        const bool answered = attempt(*connection);
        if (answered) last_answer_ = std::chrono::system_clock::now().time_since_epoch().count();
        if (answered || !connection->may_succeed_elsewhere()) return {};
        // A plain write that may have taken effect would be made twice.
        if (writes == Writes::plain && connection->may_have_written()) return {};
        // A keyed write cannot be stored twice, and one that fails is a report kept on the disk or a
        // count lost: it may run again past the command time, up to twice it, to outlast a cluster
        // that holds every commit while it drops a frozen member.
        const auto budget = writes == Writes::keyed ? 2 * kCommandTime : kCommandTime;
        const auto left = std::chrono::ceil<std::chrono::seconds>(budget - (Clock::now() - start));
        if (left.count() <= 0) return {};
        // The next host, waited for no longer than the command has left.
        const auto seconds = static_cast<unsigned>(left.count());
        waits = {std::min(kStationWaits.connect, seconds), std::min(kStationWaits.answer, seconds)};
        ++host;
    }
}

}  // namespace db
