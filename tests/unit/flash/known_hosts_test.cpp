// The game servers kept for the next load of a game's page.
#include "flash/network/known_hosts.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <string>
#include <vector>

namespace {

// Each test gets an empty temporary folder of its own, and the store is pointed at a data folder
// inside it before any read or write, so no test sees another's hosts.
class KnownHosts : public ::testing::Test {
protected:
    void SetUp() override {
        gchar* made = g_dir_make_tmp("vellmir-known-hosts-XXXXXX", nullptr);
        ASSERT_NE(made, nullptr);
        folder = made;
        g_free(made);
        keep_known_hosts_in(folder + "/data");  // made on the first write
    }
    // Removal goes innermost first because g_rmdir only removes an empty folder; each step that
    // finds nothing is ignored, so a test that never wrote still tears down without error.
    void TearDown() override {
        g_remove((folder + "/data/game-hosts.ini").c_str());
        g_rmdir((folder + "/data").c_str());
        g_rmdir(folder.c_str());
    }
    std::string folder;
};

// Lists are keyed by the page host and the movie host together, keep the order in which hosts were
// first remembered, and hold a repeated host only once, though the repeat still reports success.
TEST_F(KnownHosts, KeptPerPageHostAcrossReads) {
    const std::string movie = "res.gamecorp.example";
    EXPECT_TRUE(known_game_hosts("games.example", movie).empty());
    EXPECT_TRUE(remember_game_host("games.example", movie, "s2.gamecorp.example"));
    EXPECT_TRUE(remember_game_host("games.example", movie, "s2.gamecorp.example"));  // once
    EXPECT_TRUE(remember_game_host("games.example", movie, "chat.gamecorp.example"));
    EXPECT_TRUE(remember_game_host("other.example", movie, "s9.other.example"));
    // A movie of another domain on the same page keeps a list of its own.
    EXPECT_TRUE(remember_game_host("games.example", "evil.example", "tracker.evil.example"));
    EXPECT_EQ(known_game_hosts("games.example", movie),
              (std::vector<std::string>{"s2.gamecorp.example", "chat.gamecorp.example"}));
    EXPECT_EQ(known_game_hosts("other.example", movie),
              (std::vector<std::string>{"s9.other.example"}));
    EXPECT_EQ(known_game_hosts("games.example", "evil.example"),
              (std::vector<std::string>{"tracker.evil.example"}));
}

TEST_F(KnownHosts, OnlyPlainHostNames) {
    // What could not be a host, or could break the file's lines or keys.
    const char* refused[] = {"",     "a b", "a\nb=c", "[x]", "host:80", "UPPER.example",
                             "a..b", ".a",  "a.",     "a/b", "a;b",     "\xE5\xAE\x8B.example"};
    // Each refused string is tried as the game host, as the movie host and as the page host in
    // turn; every position must refuse it.
    for (const char* host : refused) {
        EXPECT_FALSE(remember_game_host("games.example", "m.example", host)) << host;
        EXPECT_FALSE(remember_game_host("games.example", host, "s1.example")) << host;
        EXPECT_FALSE(remember_game_host(host, "m.example", "s1.example")) << host;
    }
    // Since all the calls above were refused, not even an empty list should exist for this pair.
    EXPECT_TRUE(known_game_hosts("games.example", "m.example").empty());
}

TEST_F(KnownHosts, BoundedInHostsAndPages) {
    for (std::size_t i = 0; i < KNOWN_HOSTS_PER_PAGE; ++i)
        EXPECT_TRUE(
            remember_game_host("games.example", "m.example", "s" + std::to_string(i) + ".example"));
    EXPECT_FALSE(remember_game_host("games.example", "m.example", "one-more.example"));
    EXPECT_EQ(known_game_hosts("games.example", "m.example").size(), KNOWN_HOSTS_PER_PAGE);
    // The loop starts at 1 because m.example already holds a list for this page; with it the page
    // reaches KNOWN_PAGE_HOSTS movie lists, so the next new movie is refused.
    for (std::size_t i = 1; i < KNOWN_PAGE_HOSTS; ++i)
        EXPECT_TRUE(
            remember_game_host("games.example", "m" + std::to_string(i) + ".example", "s.example"));
    EXPECT_FALSE(remember_game_host("games.example", "one-more.example", "s.example"));
}

TEST_F(KnownHosts, AFileOfNonsenseGivesNothing) {
    // The file is written by hand in the store's own layout: a game-hosts group whose key is page
    // and movie joined by a bar, and whose value is hosts separated by semicolons. Items that fail
    // the host rules are dropped one by one, and the stray bytes on the last line do not stop the
    // good item from being read.
    ASSERT_EQ(g_mkdir_with_parents((folder + "/data").c_str(), 0700), 0);
    ASSERT_TRUE(
        g_file_set_contents((folder + "/data/game-hosts.ini").c_str(),
                            "[game-hosts]\ngames.example|m.example=ok.example;bad host;\x01;\n"
                            "\xFF\xFE",
                            -1, nullptr));
    EXPECT_EQ(known_game_hosts("games.example", "m.example"),
              (std::vector<std::string>{"ok.example"}));
}

}  // namespace
