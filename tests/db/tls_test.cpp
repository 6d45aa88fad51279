// The link to the database over TLS, against the real test server (which offers TLS with a
// certificate for 127.0.0.1 signed by a CA of its own): verified, refused for another CA or
// another host name, and never in clear text to another computer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "db/database.hpp"
#include "support/test_db.hpp"

namespace fs = std::filesystem;

namespace {

class Tls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/tls-test-XXXXXX";
        folder = mkdtemp(pattern);
        server_tls = fs::canonical(test_db::Admin::socket_path()).parent_path() / "tls";
        // A CA of the test's own, which signed nothing the server has.
        const std::string other = (folder / "other-ca").string();
        ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj '/CN=another CA' -keyout '" +
                               other + "-key.pem' -out '" + other + ".pem' >/dev/null 2>&1")
                                  .c_str()),
                  0);
        auto file = test_station().settings.file();
        ASSERT_TRUE(file) << file.error();
        auto url = db::database_url(*file);
        ASSERT_TRUE(url) << url.error();
        test_url = *url;
    }
    static void TearDownTestSuite() { fs::remove_all(folder); }

    // A settings file of the test database with `database` lines added (the later of two wins).
    static fs::path settings_with(const std::string& lines) {
        const fs::path path = folder / ("station-" + std::to_string(++files) + ".conf");
        std::ofstream(path) << "[database]\nuser=" << test_url.user << "\npassword=" << test_url.password
                            << "\nport=" << test_url.port << "\nname=" << test_url.name << "\n"
                            << lines;
        return path;
    }
    static Result<db::Connection> connect_with(const std::string& lines) {
        const StationSettings settings({settings_with(lines).string()});
        return db::Database(settings).connect();
    }

    inline static fs::path folder, server_tls;
    inline static db::DatabaseUrl test_url;
    inline static int files = 0;
};

}  // namespace

TEST_F(Tls, AVerifiedServerGivesAnEncryptedLink) {
    auto conn = connect_with("host=127.0.0.1\nssl_ca=" + (server_tls / "ca.pem").string() + "\n");
    ASSERT_TRUE(conn) << conn.error();
    auto cipher = conn->query_first("SHOW SESSION STATUS LIKE 'Ssl_cipher'");
    ASSERT_TRUE(cipher && *cipher) << (cipher ? "no row" : cipher.error());
    EXPECT_NE((*cipher)->text(1).value_or(""), "");
}

// The refusal names the server and the CA file, so whoever reads it knows which of them to check.
TEST_F(Tls, AServerTheCaDidNotSignOrOfAnotherNameIsRefused) {
    const struct {
        const char* name;
        std::string host, ca;
    } cases[] = {
        {"another CA", "127.0.0.1", (folder / "other-ca.pem").string()},
        // 127.0.0.2 is the same server, but its certificate names 127.0.0.1 only.
        {"another host name", "127.0.0.2", (server_tls / "ca.pem").string()},
        {"a CA file that is not there", "127.0.0.1", (folder / "no-such-ca.pem").string()},
    };
    for (const auto& c : cases) {
        auto conn = connect_with("host=" + c.host + "\nssl_ca=" + c.ca + "\n");
        ASSERT_FALSE(conn) << c.name;
        EXPECT_NE(conn.error().find("SSL"), std::string::npos) << c.name << ": " << conn.error();
        EXPECT_TRUE(conn.error().ends_with(" (TLS to " + c.host + ":" + std::to_string(test_url.port) + ", CA file " +
                                           c.ca + ")"))
            << c.name << ": " << conn.error();
    }
}

// A relative path would be taken from whatever folder the station started in.
TEST_F(Tls, ARelativePathInTheSettingsFileIsRefusedNamingItsKey) {
    for (const char* key : {"ssl_ca", "ssl_cert", "ssl_key"}) {
        const fs::path file = settings_with("host=127.0.0.1\nssl_ca=" + (server_tls / "ca.pem").string() + "\n" + key +
                                            "=tls/station.pem\n");
        auto conn = db::Database(StationSettings({file.string()})).connect();
        ASSERT_FALSE(conn) << key;
        EXPECT_EQ(conn.error(), "The " + std::string(key) + " setting 'tls/station.pem' in the [database] section of " +
                                    file.string() + " is not an absolute path");
    }
}

// Another computer is reached over TLS only: without a CA the station does not even try, unless
// the file allows clear text in so many words.
TEST_F(Tls, ClearTextToAnotherComputerIsRefusedUnlessTheFileSaysSo) {
    const fs::path file = settings_with("host=127.0.0.2\n");
    auto conn = db::Database(StationSettings({file.string()})).connect();
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error(),
              "The database host 127.0.0.2 is on another computer and no ssl_ca is set: add ssl_ca= with the CA "
              "certificate of the server to the [database] section of " + file.string() +
              " (or tls = off to send everything in clear text)");
    // With tls = off the link goes in clear text.
    auto allowed = connect_with("host=127.0.0.2\ntls=off\n");
    ASSERT_TRUE(allowed) << allowed.error();
    auto cipher = allowed->query_first("SHOW SESSION STATUS LIKE 'Ssl_cipher'");
    ASSERT_TRUE(cipher && *cipher);
    EXPECT_EQ((*cipher)->text(1).value_or("?"), "");
    auto unknown = connect_with("host=127.0.0.1\ntls=maybe\n");
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().find("The tls setting 'maybe'"), std::string::npos) << unknown.error();
}

// An account the server requires TLS of is refused over clear text, even on this computer.
TEST_F(Tls, TheServerRefusesClearTextToAnAccountThatRequiresTls) {
    test_db::Admin admin;
    admin.run("DROP USER IF EXISTS 'tls_only'@'127.0.0.1'");
    admin.run("CREATE USER 'tls_only'@'127.0.0.1' IDENTIFIED BY 'tls-only-1' REQUIRE SSL");
    admin.run("GRANT SELECT ON `" + test_url.name + "`.* TO 'tls_only'@'127.0.0.1'");
    auto clear = connect_with("user=tls_only\npassword=tls-only-1\nhost=127.0.0.1\n");
    ASSERT_FALSE(clear);
    EXPECT_NE(clear.error().find("Access denied"), std::string::npos) << clear.error();
    auto sealed = connect_with("user=tls_only\npassword=tls-only-1\nhost=127.0.0.1\nssl_ca=" +
                               (server_tls / "ca.pem").string() + "\n");
    EXPECT_TRUE(sealed) << sealed.error();
    admin.run("DROP USER 'tls_only'@'127.0.0.1'");
}
