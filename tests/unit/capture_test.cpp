// The capture in hand: what a format test that answers leaves in it, and what its release gives
// back.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "capbuild.h"
#include "file_formats.h"
#include "segscope.h"

using namespace capbuild;

namespace {

int open_descriptors()
{
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

class Capture : public testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/segscope-capture-XXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    void TearDown() override
    {
        capture_reset();
        std::string rm = "rm -rf " + dir_;
        EXPECT_EQ(system(rm.c_str()), 0);
    }
    // The file as standard input, as the driver opens each capture.
    void open_input(const std::string& name, const std::string& contents)
    {
        std::string path = dir_ + "/" + name;
        write_file(path, contents);
        ASSERT_NE(freopen(path.c_str(), "r", stdin), nullptr);
    }
    std::string dir_;
};

struct Format {
    const char* name;
    std::string (*write)(const std::vector<Record>&);
    size_t row;  // in file_formats
};
std::string pcap(const std::vector<Record>& r) { return pcap_file(r); }
std::string snoop(const std::vector<Record>& r) { return snoop_file(r); }
std::string ep(const std::vector<Record>& r) { return ep_file(r); }
std::string netm(const std::vector<Record>& r) { return netm_file(r); }

TEST_F(Capture, TheTestThatAnswersOpensItAndTheReleaseEmptiesIt)
{
    const Format formats[] = {
        {"tcpdump", pcap, 0}, {"snoop", snoop, 1}, {"etherpeek", ep, 2}, {"netmetrix", netm, 3}};
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        open_input(f.name, f.write(simple_conn()));
        pread_f* reader = file_formats[f.row].test_func();
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(capture_in_hand.next_packet_op, reader);
        EXPECT_NE(capture_in_hand.priv, nullptr);
        EXPECT_NE(capture_in_hand.stream, nullptr);
        int packets = 0, len, tlen, phystype;
        const u_char *phys, *pip, *plast;
        timeval t;
        while (reader(&t, &len, &tlen, &phys, &phystype, &pip, &plast))
            ++packets;
        EXPECT_EQ(packets, 9);
        ReleaseCapture();
        EXPECT_EQ(capture_in_hand.next_packet_op, nullptr);
        EXPECT_EQ(capture_in_hand.priv, nullptr);
        EXPECT_EQ(capture_in_hand.stream, nullptr);
    }
}

// A format test called again without a release (as the fuzz targets call it, input after
// input) gives up the capture before: no descriptor is left open.
TEST_F(Capture, ATestAgainReplacesTheCaptureInHand)
{
    open_input("a.pcap", pcap_file(simple_conn()));
    int before = open_descriptors();
    for (int i = 0; i < 50; ++i) {
        rewind(stdin);
        ASSERT_NE(is_tcpdump(), nullptr);
    }
    EXPECT_EQ(open_descriptors(), before + 1);  // the savefile's own stream
    ReleaseCapture();
    EXPECT_EQ(open_descriptors(), before);
}

// A file that is not of the format leaves no capture open.
TEST_F(Capture, ATestThatDeclinesLeavesNothingOpen)
{
    open_input("a.snoop", snoop_file(simple_conn()));
    int before = open_descriptors();
    EXPECT_EQ(is_tcpdump(), nullptr);
    EXPECT_EQ(capture_in_hand.priv, nullptr);
    EXPECT_EQ(open_descriptors(), before);
}

// The drops a snoop record counts are in the reader's state, named by the capture in hand for
// the record in hand; the other formats count none. That a capture of the run counted them
// outlives the capture's release (the next file of the run may count none), not the run.
TEST_F(Capture, TheDropsOfTheRecordInHandWhereTheFormatCountsThem)
{
    std::vector<Record> recs = simple_conn();
    for (size_t i = 0; i < recs.size(); ++i)
        recs[i].drops = uint32_t(i < 4 ? 0 : 3 * i);
    const Format formats[] = {
        {"tcpdump", pcap, 0}, {"snoop", snoop, 1}, {"etherpeek", ep, 2}, {"netmetrix", netm, 3}};
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        capture_reset();
        bool counts = f.row == 1;
        open_input(f.name, f.write(recs));
        pread_f* reader = file_formats[f.row].test_func();
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(capture_in_hand.drops != nullptr, counts);
        EXPECT_EQ(capture_drops_recorded, counts);
        int len, tlen, phystype;
        const u_char *phys, *pip, *plast;
        timeval t;
        for (size_t i = 0; reader(&t, &len, &tlen, &phys, &phystype, &pip, &plast); ++i) {
            ASSERT_LT(i, recs.size());
            EXPECT_EQ(CaptureDrops(), counts ? recs[i].drops : 0) << "record " << i;
        }
        ReleaseCapture();
        EXPECT_EQ(capture_in_hand.drops, nullptr);
        EXPECT_EQ(CaptureDrops(), 0u);
        EXPECT_EQ(capture_drops_recorded, counts);
    }
    capture_reset();
    EXPECT_FALSE(capture_drops_recorded);
}

}  // namespace
