// F2's folder walk on Linux leaves the browser's data alone even where the
// XDG folders put the cache on top of it.
#include "actions/webkit_cache.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// Each test gets a fresh folder under /tmp holding share/vellmir and cache/vellmir, plus alias, a
// symbolic link to share, so the data folder can also be reached under another name.
class CacheFolderApart : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/vellmir-cache-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root = name;
        // Parents come before their children in this list, since mkdir makes only the last part of
        // a path.
        for (const char* folder : {"/share", "/share/vellmir", "/cache", "/cache/vellmir"})
            ASSERT_EQ(mkdir((root + folder).c_str(), 0700), 0);
        ASSERT_EQ(symlink((root + "/share").c_str(), (root + "/alias").c_str()), 0);
    }
    void TearDown() override {
        // rm -rf removes the link alias itself and does not follow it, so nothing outside the
        // temporary folder is touched; a nonzero status counts as a failure.
        const std::string command = "rm -rf '" + root + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    std::string root;
};

// The cases expect "apart" only when neither folder is the other or lies inside it once links,
// "..", and trailing slashes are resolved. Paths that do not exist yet are judged by where they
// would lie. "vellmir2" beside "vellmir" counts as apart, so the check goes by whole path parts,
// not a shared string prefix.
TEST_F(CacheFolderApart, OnlyFoldersThatShareNothing) {
    struct Case {
        const char* what;
        std::string cache, data;
        bool apart;
    } cases[] = {
        {"separate folders", "/cache/vellmir", "/share/vellmir", true},
        {"a sibling whose name starts alike", "/share/vellmir2", "/share/vellmir", true},
        {"the same folder", "/share/vellmir", "/share/vellmir", false},
        {"the same folder, with a trailing slash", "/share/vellmir/", "/share/vellmir", false},
        {"the same folder, through ..", "/cache/../share/vellmir", "/share/vellmir", false},
        {"the same folder, through a link", "/alias/vellmir", "/share/vellmir", false},
        {"the cache inside the data folder", "/share/vellmir/cache", "/share/vellmir", false},
        {"the cache holding the data folder", "/share", "/share/vellmir", false},
        {"not there yet, inside the data folder", "/alias/vellmir/a/b", "/share/vellmir", false},
        {"not there yet, apart", "/cache/vellmir/new", "/share/vellmir", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cache_folder_is_apart(root + c.cache, root + c.data), c.apart) << c.what;
}

// "/" contains every folder, so it can never be apart from the data folder.
TEST_F(CacheFolderApart, TheRootHoldsEverything) {
    EXPECT_FALSE(cache_folder_is_apart("/", root + "/share/vellmir"));
}

}  // namespace
