#include "parts/parts.hpp"

#include <glib.h>

#include "audit/audit.hpp"
#include "common/diagnostics.hpp"
#include "db/database.hpp"
#include "users/session.hpp"

namespace parts {

namespace {

// Diagnostic lines go out whole and at once, so lines of commands on other threads never mix.

// The code points of Unicode's White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// A text is empty when nothing is left once white space is removed from both ends, that is when
// it holds only white space. A byte that is no valid UTF-8 counts as a character.
bool is_blank(std::string_view text) {
    const char* end = text.data() + text.size();
    for (const char* at = text.data(); at < end; at = g_utf8_next_char(at)) {
        const gunichar c = g_utf8_get_char_validated(at, end - at);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !is_white_space(c)) return false;
    }
    return true;
}

bool any_blank(std::initializer_list<std::string_view> texts) {
    for (std::string_view text : texts)
        if (is_blank(text)) return true;
    return false;
}

// `text` in double quotes, with quotation marks, backslashes and control codes escaped.
std::string quoted(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0xF];
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// ["a", "b"]: the form of the "Part names: " line.
std::string bracketed(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + parts::quoted(names[i]);
    return out + "]";
}

Result<bool> part_exists(db::Connection& conn, const std::string& part_no) {
    auto row = conn.select_first("SELECT 1 FROM part_name_add WHERE part_no = ?", {part_no});
    if (!row) return fail(row.error());
    return row->has_value();
}

// The answer to an update: a changed row, or an unchanged part that exists (its values were
// already the ones sent), is a success; only a missing part is "No part found".
Result<std::string> update_answer(db::Connection& conn, std::uint64_t changed, const std::string& part_no,
                                  const std::string& success) {
    if (changed == 0) {
        auto exists = part_exists(conn, part_no);
        if (!exists) return fail("Failed to update part: " + exists.error());
        if (!*exists) return fail("No part found with part number '" + part_no + "' to update!");
    }
    return success;
}

// Stores a new catalogue row, which the server records in the audit trail; the error text alone
// on failure.
Result<void> save_part_to_db(db::Connection& conn, const rights::Session& session, const std::string& tavrin_part_name,
                             const std::string& part_no, const std::string& wo, const std::string& fc,
                             const std::string& cable_id, std::int32_t day_target, const std::string& print_type) {
    auto change = audit::Change::begin(conn, session.who(), "add_part");
    if (!change) return fail(change.error());
    auto inserted = conn.execute(
        "INSERT INTO part_name_add (tavrin_part_name, part_no, wo, fc, cable_id, day_target, print_type) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        {tavrin_part_name, part_no, wo, fc, cable_id, day_target, print_type});
    if (!inserted) return fail(inserted.error());
    return change->commit();
}

// Runs `statement` (an UPDATE or DELETE of one part number) as `command`, which the server records
// in the audit trail, in one transaction: how many rows it changed, or `failed` + the server's text.
Result<std::uint64_t> change_part(db::Connection& conn, const rights::Session& session, std::string_view command,
                                  std::string_view statement,
                                  const std::vector<db::Param>& values, const std::string& failed) {
    auto change = audit::Change::begin(conn, session.who(), command);
    if (!change) return fail(failed + change.error());
    auto changed = conn.execute(statement, values);
    if (!changed) return fail(failed + changed.error());
    if (auto committed = change->commit(); !committed) return fail(committed.error());
    return *changed;
}

Result<bool> counter_row_exists(db::Connection& conn, const std::string& part_no) {
    auto row = conn.select_first("SELECT 1 FROM part_add WHERE part_name = ?", {part_no});
    if (!row) return fail(row.error());
    return row->has_value();
}

}  // namespace

Result<std::string> add_part(const db::Database& database, const rights::Session& session,
                             const std::string& tavrin_part_name, const std::string& part_no, const std::string& wo,
                             const std::string& fc, const std::string& cable_id, std::int32_t day_target,
                             const std::string& print_type) {
    if (any_blank({tavrin_part_name, part_no, wo, fc, cable_id, print_type}) || day_target < 1)
        return fail("All fields are required, and Day Target must be greater than zero.");
    print_line("Checking if part exists with part number: " + part_no);

    return database.with_retry([&](db::Connection& conn) -> Result<std::string> {
        auto existing = conn.select_first("SELECT part_no FROM part_name_add WHERE part_no = ?", {part_no});
        if (!existing) return fail("DB Query Error: " + existing.error());
        if (*existing) {
            const std::string duplicate = "Part number already exists. Please enter a different part.";
            print_error_line(duplicate);
            return fail(duplicate);
        }

        auto saved = save_part_to_db(conn, session, tavrin_part_name, part_no, wo, fc, cable_id, day_target, print_type);
        if (!saved) return fail("Failed to add part: " + saved.error());

        // The counter row is keyed by the part number; one left by an earlier part of this number stays.
        auto counted = counter_row_exists(conn, part_no);
        if (!counted) return fail("Failed to check existence in part_add: " + counted.error());
        if (!*counted) {
            auto inserted = conn.execute("INSERT INTO part_add (part_name, pass_, fail_) VALUES (?, 0, 0)", {part_no});
            if (inserted) {
                print_line("Part with part number '" + part_no + "' added to part_add successfully!");
            } else {
                // part_name is a unique key: a row another client inserted meanwhile is the row we wanted.
                auto now = counter_row_exists(conn, part_no);
                if (!now || !*now) return fail("Failed to insert new part in part_add: " + inserted.error());
            }
        }
        return "Part with part number '" + part_no + "' added successfully to both tables!";
    }, db::Writes::plain, "DB Connection Error: ");
}

Result<std::string> update_part_by_number(const db::Database& database, const rights::Session& session,
                                          const std::string& part_no, const std::string& wo, const std::string& fc,
                                          const std::string& cable_id, const std::string& day_target,
                                          const std::string& print_type) {
    if (any_blank({part_no, wo, fc, cable_id, day_target, print_type}))
        return fail("All fields are required and cannot be empty.");
    return database.with_retry([&](db::Connection& conn) -> Result<std::string> {
        // The day target goes as the text sent; the server converts it to the column's integer.
        auto changed = change_part(
            conn, session, "update_part_by_number",
            "UPDATE part_name_add SET wo = ?, fc = ?, cable_id = ?, day_target = ?, print_type = ? WHERE part_no = ?",
            {wo, fc, cable_id, day_target, print_type, part_no}, "Failed to update part: ");
        if (!changed) return fail(changed.error());
        return update_answer(conn, *changed, part_no, "Part with part number '" + part_no + "' updated successfully!");
    });
}

Result<std::string> update_part_limited_by_number(const db::Database& database, const rights::Session& session,
                                                  const std::string& part_no, const std::string& wo,
                                                  const std::string& cable_id) {
    return database.with_retry([&](db::Connection& conn) -> Result<std::string> {
        auto changed = change_part(conn, session, "update_part_limited_by_number",
                                   "UPDATE part_name_add SET wo = ?, cable_id = ? WHERE part_no = ?",
                                   {wo, cable_id, part_no}, "Failed to update part: ");
        if (!changed) return fail(changed.error());
        return update_answer(conn, *changed, part_no,
                             "Part with part number '" + part_no + "' (limited fields) updated successfully!");
    });
}

Result<std::string> delete_part_by_number(const db::Database& database, const rights::Session& session,
                                          const std::string& part_no) {
    return database.with_retry([&](db::Connection& conn) -> Result<std::string> {
        auto removed = change_part(conn, session, "delete_part_by_number",
                                   "DELETE FROM part_name_add WHERE part_no = ?", {part_no}, "Failed to delete part: ");
        if (!removed) return fail(removed.error());
        if (*removed == 0) return fail("No part found with part number '" + part_no + "' to delete!");
        return "Part with part number '" + part_no + "' deleted successfully!";
    });
}

Result<void> delete_part_entry(const db::Database& database, const rights::Session& session,
                               const std::string& part_no) {
    return database.with_retry([&](db::Connection& conn) -> Result<void> {
        auto removed =
            change_part(conn, session, "delete_part_entry", "DELETE FROM part_name_add WHERE part_no = ?",
                        {part_no}, "Failed to delete part entry: ");
        if (!removed) return fail(removed.error());
        return {};
    }, db::Writes::plain, "DB Error: ");
}

Result<std::vector<std::string>> get_part_names(const db::Database& database) {
    return database.with_retry([&](db::Connection& conn) -> Result<std::vector<std::string>> {
        auto rows = conn.query("SELECT tavrin_part_name FROM part_name_add");
        if (!rows) return fail(rows.error());
        auto names = db::read_rows(*rows, [](const db::Row& row) { return row.text(0); });
        if (!names) return fail(names.error());
        print_line("Part names: " + bracketed(*names));
        return names;
    });
}

// The first catalogue row of this Tavrin part name (the name need not be unique).
Result<PartInfo> get_part_details(const db::Database& database, const std::string& part_name) {
    return database.with_retry([&](db::Connection& conn) -> Result<PartInfo> {
        auto row = conn.select_first("SELECT cable_id, wo, fc, part_no FROM part_name_add WHERE tavrin_part_name = ?",
                                      {part_name});
        if (!row) return fail(row.error());
        if (!*row) return fail("Part not found");
        PartInfo info;
        auto read = (*row)->read_texts({{0, &info.cable_id}, {1, &info.wo}, {2, &info.fc}, {3, &info.part_no}});
        if (!read) return fail(read.error());
        return info;
    });
}

Result<std::vector<PartNameEntry>> fetch_part_name_entries(const db::Database& database) {
    return database.with_retry([&](db::Connection& conn) -> Result<std::vector<PartNameEntry>> {
        // Each row goes straight from the connection into its entry.
        std::vector<PartNameEntry> entries;
        auto read = conn.for_each_row(
            "SELECT tavrin_part_name, part_no, wo, fc, cable_id, day_target, print_type FROM part_name_add",
            [&entries](const db::Row& row) -> Result<void> {
                PartNameEntry entry;
                auto texts = row.read_texts({{0, &entry.tavrin_part_name}, {1, &entry.part_no}, {2, &entry.wo},
                                              {3, &entry.fc}, {4, &entry.cable_id}, {6, &entry.print_type}});
                if (!texts) return fail(texts.error());
                auto day_target = row.int32(5);
                if (!day_target) return fail(day_target.error());
                entry.day_target = *day_target;
                entries.push_back(std::move(entry));
                return {};
            });
        if (!read) return fail("Failed to fetch part name data: " + read.error());
        return entries;
    });
}

}  // namespace parts
