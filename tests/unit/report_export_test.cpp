// The export's CSV rows and where the page's export goes, without a database.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "reports/report_export.hpp"

namespace {

// Every field is fixed except res_data and op_name, and the id is 42. The 32-hex value in the
// twelfth place never appears in the CSV row.
reports::StoredReport report(std::string res_data, std::string op_name = "ada") {
    return {{"TVR-100", "2026-05-01", "10:15:02", "A", std::move(op_name), "WO1", "FC1", "PASS", std::move(res_data), "PASS",
             "PN1FC1WO101-05-2026123456", "0123456789abcdef0123456789abcdef", "quinn", "Cell 7"},
            42};
}

}  // namespace

TEST(ReportExport, RowsAreRfc4180AndNoCellRunsAsAFormula) {
    // The header uses CRLF line ends, as every row does.
    EXPECT_EQ(reports::csv_header(), "ID,PART NO,DATE,TIME,SHIFT,OPERATOR NAME,WO,FC,RESULT,RESULT DATA,ERROR,SERIAL,APPROVED BY,STATION\r\n");
    struct Case {
        std::string res_data, cell;
    };
    // A cell is quoted when it holds a comma, quote, CR or LF, with inner quotes doubled. A cell
    // starting with =, +, -, @, tab or CR first gets a leading apostrophe. That prefix is added
    // before quoting, so "\r=1" becomes "'\r=1" inside quotes. A sign after the first character,
    // as in 1=1, is left alone, and other bytes pass through unchanged.
    const Case cases[] = {
        {"(TestItem:10) PASS", "(TestItem:10) PASS"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"(line 1\r\nline 2) PASS", "\"(line 1\r\nline 2) PASS\""},
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"+1+1", "'+1+1"},
        {"-2", "'-2"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\t=1", "'\t=1"},
        {"\r=1", "\"'\r=1\""},
        {"1=1", "1=1"},
        {"Zoë \xEF\xBF\xBD", "Zoë \xEF\xBF\xBD"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reports::csv_row(report(c.res_data)),
                  "42,TVR-100,2026-05-01,10:15:02,A,ada,WO1,FC1,PASS," + c.cell + ",PASS,PN1FC1WO101-05-2026123456,quinn,Cell 7\r\n")
            << c.res_data;
    // The formula rule holds for every column, here the operator name.
    EXPECT_EQ(reports::csv_row(report("x", "-ann")), "42,TVR-100,2026-05-01,10:15:02,A,'-ann,WO1,FC1,PASS,x,PASS,PN1FC1WO101-05-2026123456,quinn,Cell 7\r\n");
}

// A drive mounted where the desktop mounts removable drives wins; else the settings file's folder.
TEST(ReportExport, ThePagesExportGoesToAMountedDriveElseToTheSettingsFolder) {
    char pattern[] = "/tmp/export-folder-test-XXXXXX";
    const std::filesystem::path root = mkdtemp(pattern);
    // My Drive holds a space, to test the mounts-table escape. LOCKED is mounted read-only below.
    const std::filesystem::path media = root / "media/ann", drive = media / "My Drive", locked = media / "LOCKED";
    std::filesystem::create_directories(drive);
    std::filesystem::create_directories(locked);
    const std::string mounts = (root / "mounts").string();
    const std::string settings = "/etc/tavriner_vurovi/station.conf";
    // Writes a mounts table in the format of /proc/mounts. It returns the chosen path, tagged "
    // (removable)" for a drive, or else the error text.
    auto folder = [&](const std::string& table, const std::filesystem::path& fallback) {
        std::ofstream(mounts) << table;
        auto found = reports::export_folder(mounts, {media, root / "run/media/ann"}, fallback, settings);
        return found ? found->path.string() + (found->removable ? " (removable)" : "") : found.error();
    };
    const std::string system = "proc /proc proc rw 0 0\n/dev/vda / ext4 rw 0 0\n";
    const std::filesystem::path kept = root / "exports/reports";

    // \040 is the table's escape for a space, so the entry has to be unescaped before it matches
    // the My Drive folder.
    EXPECT_EQ(folder(system + "/dev/sdb1 " + media.string() + "/My\\040Drive vfat rw 0 0\n", kept), drive.string() + " (removable)");
    // A mount with the ro option is passed over, and the settings folder is used.
    EXPECT_EQ(folder(system + "/dev/sdc1 " + locked.string() + " vfat ro,nosuid 0 0\n", kept), kept.string());  // write-protected
    // A drive mounted outside the given media roots does not count.
    EXPECT_EQ(folder(system + "/dev/sdb1 " + (root / "elsewhere").string() + " vfat rw 0 0\n", kept), kept.string());
    // kept did not exist before these calls; after falling back to it, it is a directory.
    EXPECT_TRUE(std::filesystem::is_directory(kept));
    // With no fallback set, the error names the settings file. A relative fallback is refused the
    // same way.
    EXPECT_EQ(folder(system, ""),
              "No removable drive is mounted, and no export folder is set: add folder= to the [export] section of " + settings);
    EXPECT_EQ(folder(system, "exports"), "The export folder exports in " + settings + " is not an absolute path");
    std::filesystem::remove_all(root);
}
