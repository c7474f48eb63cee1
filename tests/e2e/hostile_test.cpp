// Hostile captures run through the whole program.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness.h"

using e2e::contains;
using e2e::TempDir;

// Damaged captures of every format and the inputs that took the readers' fuzz targets down
// their odd paths (tests/data/hostile/README.md says where each kind comes from): the whole
// program, with every option that reads the packets, must end each cleanly.
TEST(Hostile, DamagedCapturesRunCleanly)
{
    TempDir d;
    for (const char* dir : {"reader_tcpdump", "reader_snoop", "reader_etherpeek", "reader_netm"}) {
        std::string path = std::string(SEGSCOPE_DATA) + "/hostile/" + dir;
        int n = 0;
        for (auto& e : std::filesystem::directory_iterator(path)) {
            if (e.path().filename().string()[0] == '.' || e.path().extension() == ".md")
                continue;
            SCOPED_TRACE(e.path().string());
            e2e::Result r = d.run(
                {"-n", "-l", "-r", "-W", "-p", "-w", "-G", "-Z", "-H", "-L", e.path().string()});
            EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << r.err;
            EXPECT_FALSE(contains(r.err, "Sanitizer") || contains(r.err, "runtime error")) << r.err;
            ++n;
        }
        // An empty folder would make this test pass having run nothing.
        EXPECT_GE(n, 5) << path << " holds too few inputs";
        RecordProperty(dir, n);
    }
}
