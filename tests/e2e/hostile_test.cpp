// Every capture that once made a reader fail is run through the whole program.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness.h"

using e2e::contains;
using e2e::TempDir;

TEST(Hostile, CapturesThatOnceFailedRunCleanly)
{
    TempDir d;
    int n = 0;
    for (const char* dir : {"reader_tcpdump", "reader_snoop", "reader_etherpeek", "reader_netm"}) {
        std::string path = std::string(SEGSCOPE_DATA) + "/hostile/" + dir;
        for (auto& e : std::filesystem::directory_iterator(path)) {
            if (e.path().filename() == ".keep")
                continue;
            SCOPED_TRACE(e.path().string());
            e2e::Result r =
                d.run({"-n", "-l", "-r", "-W", "-p", "-w", "-G", "-Z", "-H", e.path().string()});
            EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << r.err;
            EXPECT_FALSE(contains(r.err, "Sanitizer") || contains(r.err, "runtime error")) << r.err;
            ++n;
        }
    }
    RecordProperty("captures", n);
}
