// The records as the pages receive them: members in their fixed order, texts as they are (also
// long ones, control characters and non-ASCII), lists item by item in the handler's order.
#include <gtest/gtest.h>

#include "bridge/command.hpp"

namespace {

template <class T>
std::string answer(T value) {
    // Wraps the value as a successful result, encodes it and dumps it with no indent. Each
    // expectation therefore checks member order and spacing as well as values.
    return bridge::encode(Result<T>(std::move(value)))->dump();
}

}  // namespace

TEST(RecordsJson, EveryRecordKeepsItsMemberOrder) {
    EXPECT_EQ(answer(parts::PartInfo{"C", "W", "F", "N"}), R"({"cable_id":"C","wo":"W","fc":"F","part_no":"N"})");
    // A negative day_target is written as the number it is.
    EXPECT_EQ(answer(parts::PartNameEntry{"T", "N", "W", "F", "C", -5, "QR"}),
              R"({"tavrin_part_name":"T","part_no":"N","wo":"W","fc":"F","cable_id":"C","day_target":-5,"print_type":"QR"})");
    // The password member is written exactly as given; the encoder does not mask it.
    EXPECT_EQ(answer(users::UserEntry{"ada", "********", "QC"}), R"({"username":"ada","password":"********","role":"QC"})");
    EXPECT_EQ(answer(reports::PartResultCounts{4, 1}), R"({"pass":4,"fail":1})");
    EXPECT_EQ(answer(reports::Report{"P", "15-12-2026", "08:00:00", "A", "ada", "W", "F", "PASS", "", "PASS"}),
              R"({"part_no":"P","date":"15-12-2026","time":"08:00:00","shift":"A","op_name":"ada","wo":"W","fc":"F",)"
              R"("result":"PASS","res_data":"","error":"PASS"})");
    // id is given last but written first. The twelfth value, the 32-hex text, does not appear in
    // the JSON at all.
    EXPECT_EQ(answer(reports::StoredReport{{"P", "d", "t", "s", "o", "w", "f", "r", "x", "e", "S", "0123456789abcdef0123456789abcdef",
                                            "A", "C"}, 7}),
              R"({"id":7,"part_no":"P","date":"d","time":"t","shift":"s","op_name":"o","wo":"w","fc":"f",)"
              R"("result":"r","res_data":"x","error":"e","serial":"S","approved_by":"A","station":"C"})");
    // before holds JSON text and is embedded as JSON. after is not valid JSON, so it is written as
    // a plain string.
    EXPECT_EQ(answer(audit::Entry{3, "2026-05-01 08:00:00", "ann", "store_port_setting", R"([{"a":"1"}])", "not json"}),
              R"({"id":3,"made_at":"2026-05-01 08:00:00","made_by":"ann","command":"store_port_setting",)"
              R"("before":[{"a":"1"}],"after":"not json"})");
    // An absent position is written as null, ahead of the report object.
    EXPECT_EQ(answer(reports::FoundReport{std::nullopt, {}}).substr(0, 27), R"({"position":null,"report":{)");
    EXPECT_EQ(answer(serial_ports::SavedPorts{"/dev/ttyS0", "/dev/ttyUSB1"}),
              R"({"tavrin_port":"/dev/ttyS0","printer_port":"/dev/ttyUSB1"})");
}

TEST(RecordsJson, AListIsWrittenItemByItemWithEveryTextWhole) {
    // The reply holds CR LF pairs and parentheses. Each item's res_data must come back exactly as
    // given.
    const std::string reply = "(TEST START CABLE-ASSY-1000\r\nSTEP 1 OK\r\nTestItem:10\r\nRESULT:PASS\r\n) PASS";
    std::vector<reports::Report> entries;
    for (std::string part : {"Ä-1", "\"quoted\"", "P-3"})
        entries.push_back({part, "d", "t", "s", "o", "w", "f", "r", reply + part, "e"});
    bridge::Json list = *bridge::encode(Result<std::vector<reports::Report>>(entries));
    ASSERT_EQ(list.size(), 3u);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(list[i]["part_no"], entries[i].part_no);
        EXPECT_EQ(list[i]["res_data"], entries[i].res_data);
        // Inside each list item, part_no is still the first member.
        EXPECT_EQ(list[i].begin().key(), "part_no");
    }
    EXPECT_EQ(answer(std::vector<std::string>{"a", "b"}), R"(["a","b"])");
    // An empty list is written as [], not null.
    EXPECT_EQ(answer(std::vector<users::UserEntry>{}), "[]");
}

// A summary's starts: stretches of blocks without gaps in their ids as [first id, blocks].
TEST(RecordsJson, ASummaryWritesItsStartsCompacted) {
    auto summary = [](std::vector<std::int64_t> starts) {
        return answer(reports::ReportSummary{5, 4, 1, 10, std::move(starts), 99});
    };
    EXPECT_EQ(summary({}), R"({"count":5,"pass":4,"fail":1,"block_size":10,"starts":[],"last_id":99})");
    EXPECT_EQ(summary({1}), R"({"count":5,"pass":4,"fail":1,"block_size":10,"starts":[1],"last_id":99})");
    // With block_size 10, the starts 1, 11, 21 and 31 follow one another, so they become [1,4]; 45
    // and 55 become [45,2]. 70 and 91 have no neighbour 10 ids away and stay bare numbers, as the
    // single start does above.
    EXPECT_EQ(summary({1, 11, 21, 31, 45, 55, 70, 91}),
              R"({"count":5,"pass":4,"fail":1,"block_size":10,"starts":[[1,4],[45,2],70,91],"last_id":99})");
}
