// File services: platform paths mapped below the machine's file root, and writes through handles.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/file.h"
#include "platform/machine.h"
#include "platform/sync.h"

namespace {

class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kiv_file_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        plat::Machine m;
        m.fileRoot = root;
        plat::SetMachine(m);
        mkdir((root + "/c").c_str(), 0755);
        mkdir((root + "/c/LOG").c_str(), 0755);
    }
    void TearDown() override {
        EXPECT_EQ(plat::OpenFileCount(), 0u);
        plat::ResetMachine();
        std::string cmd = "rm -rf '" + root + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    std::string root;
};

TEST_F(FileTest, PathsMapBelowTheRootOrAreRefused) {
    char out[512];
    ASSERT_TRUE(plat::HostPathOf("C:\\LOG\\\\Test.0.pm4_is.0", out, sizeof out));
    EXPECT_EQ(std::string(out), root + "/c/LOG/Test.0.pm4_is.0") << "drive folded to lower case, empty names skipped";
    const std::string tooLong = "c:\\" + std::string(plat::MAX_PATH, 'a');
    const char* refused[] = {"c:\\..\\x", "c:\\LOG\\.\\x", "c:\\LOG\\a/b", "c:\\LOG\\", "LOG\\x", "c:LOG", "",
                             "c:\\LOG\\a:b", tooLong.c_str()};
    for (const char* p : refused) EXPECT_FALSE(plat::HostPathOf(p, out, sizeof out)) << p;
    EXPECT_FALSE(plat::HostPathOf("c:\\LOG\\x", out, 8)) << "an output that is too small";

    plat::Machine m;  // no file root: nothing maps
    plat::SetMachine(m);
    EXPECT_FALSE(plat::HostPathOf("c:\\LOG\\x", out, sizeof out));
    EXPECT_EQ(plat::CreateFileA("c:\\LOG\\x", plat::GENERIC_WRITE, 0, nullptr, plat::CREATE_ALWAYS, 0, nullptr),
              plat::INVALID_HANDLE_VALUE);
}

TEST_F(FileTest, CreateWriteCloseAndRefusals) {
    plat::HANDLE f =
        plat::CreateFileA("c:\\LOG\\a.bin", plat::GENERIC_WRITE, 0, nullptr, plat::CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, plat::INVALID_HANDLE_VALUE);
    EXPECT_EQ(plat::OpenFileCount(), 1u);
    plat::DWORD n = 0;
    EXPECT_TRUE(plat::WriteFile(f, "abc", 3, &n, nullptr));
    EXPECT_EQ(n, 3u);
    EXPECT_TRUE(plat::WriteFile(f, "de", 2, &n, nullptr));
    EXPECT_TRUE(plat::CloseHandle(f)) << "CloseHandle closes files too";
    EXPECT_FALSE(plat::CloseHandle(f));
    EXPECT_FALSE(plat::WriteFile(f, "x", 1, &n, nullptr));
    EXPECT_EQ(n, 0u);
    std::ifstream in(root + "/c/LOG/a.bin", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abcde");

    // Creating again empties the file.
    f = plat::CreateFileA("c:\\LOG\\a.bin", plat::GENERIC_WRITE, 0, nullptr, plat::CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, plat::INVALID_HANDLE_VALUE);
    EXPECT_TRUE(plat::CloseFileHandle(f));
    struct stat st {};
    ASSERT_EQ(stat((root + "/c/LOG/a.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);

    EXPECT_EQ(plat::CreateFileA("c:\\MISSING\\a", plat::GENERIC_WRITE, 0, nullptr, plat::CREATE_ALWAYS, 0, nullptr),
              plat::INVALID_HANDLE_VALUE) << "directories are never created";
    EXPECT_EQ(plat::CreateFileA("c:\\LOG\\a.bin", plat::GENERIC_WRITE, 0, nullptr, 3, 0, nullptr),
              plat::INVALID_HANDLE_VALUE) << "only CREATE_ALWAYS is offered";
}

}  // namespace
