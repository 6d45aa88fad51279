#pragma once
// One entry of the command table, and the templates that build it from a handler's signature.
//
// A handler is a plain function returning Result<T>. Its first parameters are the pieces of the
// station context it uses (references: `const db::Database&`, `gpio_lines::Lines&`, ...), one
// for every parameter beyond the listed keys; the rest are its arguments, each
// `const std::string&` (a text), `std::int32_t` (an integer), `const std::optional<std::string>&`
// (a text the caller may leave out: absent or null gives no value) or `reports::Report` (a report,
// read from the argument keys its columns name; its key in the table only names it). The entry
// decodes the arguments in the listed key order, calls the handler with its pieces and arguments
// and writes its value as JSON; so the table cannot drift from the handlers' signatures.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bridge/errors.hpp"
#include "bridge/json_text.hpp"
#include "bridge/records_json.hpp"
#include "bridge/station_context.hpp"
#include "common/result.hpp"

namespace bridge {

enum class Mode { sync, async };

// An argument key the pages send: a required one is refused when it is missing, an optional one
// may be left out (tools/command-contract lists them for the pages' tests).
struct ArgumentKey {
    std::string_view key;
    bool required;
};

struct Command {
    std::string_view name;
    Mode mode;
    rights::Allow allow;  // who may run it in the window
    std::function<Result<Json>(StationContext& station, const Json& args)> run;  // decode, call the handler, encode
    bool reaches_database = false;  // its handler takes the database: the session may ask it too
    std::vector<ArgumentKey> keys{};  // what `run` decodes, in its order
    // Another name the station must also answer to, for the same thing in another shape (older
    // pages and tools call it): the name of the command it stands beside.
    std::string_view alias_of{};
};

// ---- Decoding one argument ----

template <class T>
Result<T> decode_argument(const Json& args, std::string_view command, std::string_view key);

template <>
inline Result<std::string> decode_argument<std::string>(const Json& args, std::string_view command, std::string_view key) {
    auto member = args.is_object() ? args.find(key) : args.end();
    if (member == args.end()) return fail(errors::missing_key(command, key));
    if (!member->is_string()) return fail(errors::wrong_type(command, key, json_excerpt(*member), "a JSON string"));
    return member->get<std::string>();
}

template <>
inline Result<std::int32_t> decode_argument<std::int32_t>(const Json& args, std::string_view command, std::string_view key) {
    auto member = args.is_object() ? args.find(key) : args.end();
    if (member == args.end()) return fail(errors::missing_key(command, key));
    bool fits = (member->is_number_unsigned() && member->get<std::uint64_t>() <= INT32_MAX) ||
                (member->is_number_integer() && !member->is_number_unsigned() &&
                 member->get<std::int64_t>() >= INT32_MIN && member->get<std::int64_t>() <= INT32_MAX);
    if (!fits) return fail(errors::wrong_type(command, key, json_excerpt(*member), "a 32-bit integer"));
    return static_cast<std::int32_t>(member->get<std::int64_t>());
}

template <>
inline Result<std::optional<std::string>> decode_argument<std::optional<std::string>>(const Json& args,
                                                                                     std::string_view command,
                                                                                     std::string_view key) {
    auto member = args.is_object() ? args.find(key) : args.end();
    if (member == args.end() || member->is_null()) return std::optional<std::string>{};
    if (!member->is_string()) return fail(errors::wrong_type(command, key, json_excerpt(*member), "a JSON string"));
    return std::optional<std::string>(member->get<std::string>());
}

// Whether the save command refuses a report without this column's key: the test's own columns.
constexpr bool sent_required(const reports::ReportColumn& c) { return c.reach == reports::Reach::listed; }

// A report's columns, each from its own argument key, in the columns' order. A column that is not
// one of the test's may be left out: it is stored empty.
template <>
inline Result<reports::Report> decode_argument<reports::Report>(const Json& args, std::string_view command,
                                                               std::string_view) {
    reports::Report report;
    for (const reports::ReportColumn& c : reports::kReportColumns) {
        if (c.argument.empty()) continue;
        if (sent_required(c)) {
            auto value = decode_argument<std::string>(args, command, c.argument);
            if (!value) return fail(value.error());
            report.*c.member = std::move(*value);
        } else {
            auto value = decode_argument<std::optional<std::string>>(args, command, c.argument);
            if (!value) return fail(value.error());
            report.*c.member = value->value_or("");
        }
    }
    return report;
}

// Decodes every argument in key order and stops at the first failure.
template <class... Args, std::size_t... I>
Result<std::tuple<Args...>> decode_arguments(const Json& args, std::string_view command,
                                             const std::array<std::string_view, sizeof...(Args)>& keys,
                                             std::index_sequence<I...>) {
    [[maybe_unused]] std::tuple<std::optional<Args>...> values;
    std::optional<std::string> error;
    [[maybe_unused]] auto decode_one = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
        if (error) return;
        using Arg = std::tuple_element_t<N, std::tuple<Args...>>;
        auto value = decode_argument<Arg>(args, command, keys[N]);
        if (value) std::get<N>(values) = std::move(*value);
        else error = value.error();
    };
    (decode_one(std::integral_constant<std::size_t, I>{}), ...);
    if (error) return fail(*error);
    return std::tuple<Args...>{std::move(*std::get<I>(values))...};
}

// ---- Building an entry ----

// The keys that decoding an argument of type Arg under `key` reads: a report's are its columns'.
template <class Arg>
void list_keys(std::vector<ArgumentKey>& keys, std::string_view key) {
    if constexpr (std::is_same_v<Arg, reports::Report>) {
        for (const reports::ReportColumn& c : reports::kReportColumns)
            if (!c.argument.empty()) keys.push_back({c.argument, sent_required(c)});
    } else {
        keys.push_back({key, !std::is_same_v<Arg, std::optional<std::string>>});
    }
}

// A handler's value as JSON, moved in. nlohmann copies the items of a list it is given, so a list
// is moved item by item: a long list (years of reports) is never held twice.
template <class T>
Json to_answer(T&& value) {
    return Json(std::forward<T>(value));
}
template <class T>
Json to_answer(std::vector<T>&& items) {
    Json list = Json::array();
    auto& elements = list.get_ref<Json::array_t&>();
    elements.reserve(items.size());
    for (T& item : items) elements.emplace_back(std::move(item));
    return list;
}

template <class T>
Result<Json> encode(Result<T>&& result) {
    if (!result) return fail(std::move(result.error()));
    if constexpr (std::is_void_v<T>) return Json(nullptr);
    else return to_answer(std::move(*result));
}

template <std::size_t N, class R, class... Params>
Command make_command(std::string_view name, Mode mode, rights::Allow allow, std::array<std::string_view, N> keys,
                     R (*handler)(Params...)) {
    static_assert(N <= sizeof...(Params), "the command table lists more keys than the handler takes");
    constexpr std::size_t pieces = sizeof...(Params) - N;
    using All = std::tuple<Params...>;
    constexpr bool reaches_database = [&]<std::size_t... P>(std::index_sequence<P...>) {
        return (std::is_same_v<std::remove_cvref_t<std::tuple_element_t<P, All>>, db::Database> || ...);
    }(std::make_index_sequence<pieces>{});
    std::vector<ArgumentKey> listed;
    [&]<std::size_t... A>(std::index_sequence<A...>) {
        (list_keys<std::remove_cvref_t<std::tuple_element_t<pieces + A, All>>>(listed, keys[A]), ...);
    }(std::make_index_sequence<N>{});
    return Command{name, mode, allow, [name, keys, handler](StationContext& station, const Json& args) -> Result<Json> {
        return [&]<std::size_t... P, std::size_t... A>(std::index_sequence<P...>, std::index_sequence<A...>) {
            static_assert((std::is_lvalue_reference_v<std::tuple_element_t<P, All>> && ...),
                          "a handler's first parameters beyond its keys are context pieces, taken by reference");
            auto decoded = decode_arguments<std::decay_t<std::tuple_element_t<pieces + A, All>>...>(
                args, name, keys, std::index_sequence<A...>{});
            if (!decoded) return Result<Json>(fail(decoded.error()));
            return encode(handler(station.piece<std::remove_cvref_t<std::tuple_element_t<P, All>>>()...,
                                  std::move(std::get<A>(*decoded))...));
        }(std::make_index_sequence<pieces>{}, std::make_index_sequence<N>{});
    }, reaches_database, std::move(listed)};
}

template <std::size_t N>
std::array<std::string_view, N> key_list(const char* const (&keys)[N]) {
    std::array<std::string_view, N> list{};
    for (std::size_t i = 0; i < N; ++i) list[i] = keys[i];
    return list;
}

// Table helpers: sync("name", who, {"key", ...}, handler), or sync("name", who, handler) without
// arguments; async(...) the same for commands that run on the task pool. `who` may run it in the
// window (rights::Allow).
template <std::size_t N, class R, class... P>
Command sync(std::string_view name, rights::Allow who, const char* const (&keys)[N], R (*handler)(P...)) {
    return make_command(name, Mode::sync, who, key_list(keys), handler);
}
template <std::size_t N, class R, class... P>
Command async(std::string_view name, rights::Allow who, const char* const (&keys)[N], R (*handler)(P...)) {
    return make_command(name, Mode::async, who, key_list(keys), handler);
}
template <class R, class... P>
Command sync(std::string_view name, rights::Allow who, R (*handler)(P...)) {
    return make_command(name, Mode::sync, who, std::array<std::string_view, 0>{}, handler);
}
template <class R, class... P>
Command async(std::string_view name, rights::Allow who, R (*handler)(P...)) {
    return make_command(name, Mode::async, who, std::array<std::string_view, 0>{}, handler);
}

// alias_of(sync("older_name", ...), "command"): marks an entry as another name for `command`.
inline Command alias_of(Command entry, std::string_view command) {
    entry.alias_of = command;
    return entry;
}

}  // namespace bridge
