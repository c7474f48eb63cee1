// Savefile records read in place against libpcap's reader: every capture of the test data,
// the hostile inputs and damaged cuts of them, read both ways, must hand back the same
// packets, end at the same point with the same message, and tell the same read positions.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capbuild.h"
#include "file_formats.h"
#include "segscope.h"
#include "settings.h"
#include "tcpdump.h"

using namespace capbuild;

namespace {

// A packet as the reader handed it back, and the read position after it.
struct Handed {
    long sec, usec;
    int len, tlen, phystype;
    std::string phys, ip;  // the link header; the bytes from the IP header to the last
    std::vector<std::pair<uint16_t, uint16_t>> tags;
    long position;
    bool operator==(const Handed&) const = default;
};

void PrintTo(const Handed& h, std::ostream* os)
{
    *os << h.sec << "." << h.usec << " len " << h.len << " tlen " << h.tlen << " ip " << h.ip.size()
        << " bytes, at " << h.position;
}

// One way of reading a file: what the format test said, the packets, the messages and why the
// file ended.
struct Reading {
    bool opened = false;
    bool in_place = false;
    std::vector<Handed> packets;
    std::string err;
    std::string unreadable;
};

class InPlace : public testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/segscope-inplace-XXXXXX";
        dir_ = mkdtemp(tmpl);
        read_ipv6 = true;
    }
    void TearDown() override
    {
        tcpdump_in_place = true;
        read_ipv6 = false;
        capture_reset();
        std::string rm = "rm -rf " + dir_;
        EXPECT_EQ(system(rm.c_str()), 0);
    }

    Reading read(const std::string& path, bool in_place)
    {
        Reading r;
        tcpdump_in_place = in_place;
        if (freopen(path.c_str(), "r", stdin) == nullptr) {
            ADD_FAILURE() << path;
            return r;
        }
        testing::internal::CaptureStderr();
        pread_f* reader = is_tcpdump();
        r.opened = reader != nullptr;
        if (reader) {
            r.in_place = tcpdump_reads_in_place();
            int len, tlen, phystype;
            const u_char *phys, *pip, *plast;
            timeval t;
            while (reader(&t, &len, &tlen, &phys, &phystype, &pip, &plast)) {
                Handed h{t.tv_sec,
                         t.tv_usec,
                         len,
                         tlen,
                         phystype,
                         std::string(reinterpret_cast<const char*>(phys), 14),
                         std::string(reinterpret_cast<const char*>(pip), size_t(plast - pip + 1)),
                         {},
                         capture_in_hand.position_op(capture_in_hand.priv)};
                if (const vlan_stack* v = capture_in_hand.tags)
                    for (unsigned i = 0; i < v->count; ++i)
                        h.tags.emplace_back(v->tag[i].tpid, v->tag[i].tci);
                r.packets.push_back(std::move(h));
            }
            if (capture_in_hand.unreadable)
                r.unreadable = capture_in_hand.unreadable;
        }
        ReleaseCapture();
        r.err = testing::internal::GetCapturedStderr();
        return r;
    }

    // Reads the file both ways and compares; returns whether it was read in place.
    bool same_both_ways(const std::string& path)
    {
        SCOPED_TRACE(path);
        Reading pcap = read(path, false);
        Reading direct = read(path, true);
        EXPECT_FALSE(pcap.in_place);
        EXPECT_EQ(pcap.opened, direct.opened);
        EXPECT_EQ(pcap.packets.size(), direct.packets.size());
        size_t n = std::min(pcap.packets.size(), direct.packets.size());
        for (size_t i = 0; i < n; ++i)
            if (!(pcap.packets[i] == direct.packets[i])) {
                EXPECT_EQ(pcap.packets[i], direct.packets[i]) << "packet " << i;
                break;
            }
        EXPECT_EQ(pcap.err, direct.err);
        EXPECT_EQ(pcap.unreadable, direct.unreadable);
        return direct.in_place;
    }

    bool same_both_ways_of(const std::string& name, const std::string& contents)
    {
        std::string path = dir_ + "/" + name;
        write_file(path, contents);
        return same_both_ways(path);
    }

    // The file cut at each of the offsets, each read both ways.
    void cuts_same_both_ways(const std::string& contents, const std::vector<size_t>& offsets)
    {
        for (size_t o : offsets) {
            if (o > contents.size())
                continue;
            SCOPED_TRACE("cut at " + std::to_string(o));
            same_both_ways_of("cut.pcap", contents.substr(0, o));
        }
    }

    std::string dir_;
};

std::vector<std::string> files_in(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.' && strstr(e->d_name, ".md") == nullptr && e->d_type == DT_REG)
                names.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The offsets of a classic savefile's record boundaries (after the file header).
std::vector<size_t> record_starts(const std::string& f)
{
    std::vector<size_t> at;
    size_t o = 24;
    while (o + 16 <= f.size()) {
        at.push_back(o);
        uint32_t caplen;
        memcpy(&caplen, f.data() + o + 8, 4);
        o += 16 + caplen;
    }
    return at;
}

// Offsets around every boundary and inside the records: the first and last bytes of each
// record header and of its data.
std::vector<size_t> cuts_of(const std::string& f, size_t records)
{
    std::vector<size_t> cuts;
    for (size_t k = 0; k < 24; ++k)
        cuts.push_back(k);
    std::vector<size_t> starts = record_starts(f);
    if (starts.size() > records)
        starts.resize(records);
    for (size_t s : starts)
        for (size_t d : {0, 1, 7, 15, 16, 17, 40, 60})
            cuts.push_back(s + d);
    return cuts;
}

// The same file in the other byte order, which libpcap alone reads.
std::string swapped(std::string f)
{
    auto swap4 = [&](size_t at) { std::reverse(f.begin() + long(at), f.begin() + long(at) + 4); };
    auto swap2 = [&](size_t at) { std::reverse(f.begin() + long(at), f.begin() + long(at) + 2); };
    for (size_t s : record_starts(f))
        for (size_t k = 0; k < 16; k += 4)
            swap4(s + k);
    swap4(0);
    swap2(4);
    swap2(6);
    for (size_t k = 8; k < 24; k += 4)
        swap4(k);
    return f;
}

// Records of `size` bytes: an Ethernet header of type IPv4, then the bytes of a TCP segment
// (a whole one or a cut one, as the size allows), then filler.
std::vector<Record> records_of(const std::vector<size_t>& sizes)
{
    std::vector<Record> recs;
    std::vector<Record> conn = simple_conn();
    for (size_t i = 0; i < sizes.size(); ++i) {
        Record r = conn[i % conn.size()];
        r.data.resize(sizes[i], uint8_t(i));
        r.wire_len = uint32_t(sizes[i]);
        r.usec = uint32_t(i);
        recs.push_back(r);
    }
    return recs;
}

}  // namespace

TEST_F(InPlace, EveryCaptureOfTheTestData)
{
    int in_place = 0;
    for (const char* sub : {"", "/malformed", "/hostile/reader_tcpdump", "/hostile/reader_snoop",
                            "/hostile/reader_etherpeek", "/hostile/reader_netm"})
        for (const std::string& f : files_in(std::string(SEGSCOPE_DATA) + sub))
            in_place += same_both_ways(f);
    // The classic savefiles of this machine's order are read in place.
    EXPECT_GT(in_place, 40);
    EXPECT_TRUE(same_both_ways(std::string(SEGSCOPE_DATA) + "/sample.pcap"));
    // pcapng and nanosecond savefiles stay with libpcap.
    EXPECT_FALSE(same_both_ways(std::string(SEGSCOPE_DATA) + "/sample.pcapng"));
    EXPECT_FALSE(same_both_ways(std::string(SEGSCOPE_DATA) + "/sample-nsec.pcap"));
}

TEST_F(InPlace, CapturesCutAtManyOffsets)
{
    for (const char* name :
         {"sample.pcap", "vlan-qinq-tagged.pcap", "linktwins-sll2.pcap", "ipv6-exthdr.pcap"}) {
        SCOPED_TRACE(name);
        std::string f = read_file(std::string(SEGSCOPE_DATA) + "/" + name);
        cuts_same_both_ways(f, cuts_of(f, 12));
        // and near the end
        std::vector<size_t> tail;
        for (size_t k = 0; k < 40 && k < f.size(); ++k)
            tail.push_back(f.size() - k);
        cuts_same_both_ways(f, tail);
    }
}

// Records longer than the file's snapshot length: libpcap hands back the snapshot length's
// first bytes and passes over the rest; cut inside the first part or the rest, it says which
// read came short.
TEST_F(InPlace, RecordsLongerThanTheSnapshotLength)
{
    std::string f = pcap_file(records_of({60, 150, 80, 400, 54}), LT_ETHER, 100);
    EXPECT_TRUE(same_both_ways_of("long.pcap", f));
    std::vector<size_t> all;
    for (size_t o = 0; o <= f.size(); ++o)
        all.push_back(o);
    cuts_same_both_ways(f, all);
}

// A captured length beyond 262,144 bytes ends the file, whatever the snapshot length says;
// one up to it is read, also from a header that says 0 or more than that.
TEST_F(InPlace, CapturedLengthsAtTheLimit)
{
    struct Case {
        std::vector<size_t> sizes;
        uint32_t snaplen;
    };
    const Case cases[] = {
        {{60, 262144, 60}, 262144}, {{60, 262145, 60}, 262144}, {{60, 262145}, 65535},
        {{60, 262144, 70}, 0},      {{60, 262144, 70}, 400000}, {{60, 300000}, 0},
        {{60, 70000}, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("snaplen " + std::to_string(c.snaplen) + ", record " +
                     std::to_string(c.sizes[1]));
        std::string f = pcap_file(records_of(c.sizes), LT_ETHER, c.snaplen);
        EXPECT_TRUE(same_both_ways_of("limit.pcap", f));
    }
    // A captured length that says all ones.
    std::string f = pcap_file(records_of({60, 60}), LT_ETHER);
    uint32_t ones = 0xffffffff;
    memcpy(f.data() + record_starts(f)[1] + 8, &ones, 4);
    EXPECT_TRUE(same_both_ways_of("ones.pcap", f));
}

// Files larger than the reader's buffer, of large and small records, whole and cut at the
// ends of reads and records.
TEST_F(InPlace, FilesLargerThanTheBuffer)
{
    std::vector<size_t> sizes;
    for (size_t i = 0; i < 40; ++i)
        sizes.push_back(i % 4 == 1 ? 262144 - i : i % 4 == 3 ? 100000 + 7 * i : 54 + i);
    std::string f = pcap_file(records_of(sizes), LT_ETHER, 262144);
    EXPECT_TRUE(same_both_ways_of("big.pcap", f));
    std::vector<size_t> cuts;
    for (size_t s : record_starts(f))
        for (long d : {-1, 0, 1, 16, 17})
            cuts.push_back(size_t(long(s) + d));
    for (size_t k = 1; k <= 4; ++k)
        for (long d : {-1, 0, 1})
            cuts.push_back(size_t(long(k * (size_t(3) << 18)) + d));
    cuts_same_both_ways(f, cuts);
}

// The other byte order, and a version other than 2.4, stay with libpcap, and read the same.
TEST_F(InPlace, OtherOrdersAndVersionsStayWithLibpcap)
{
    std::string f = read_file(std::string(SEGSCOPE_DATA) + "/sample.pcap");
    EXPECT_FALSE(same_both_ways_of("swapped.pcap", swapped(f)));
    std::string v23 = f;
    v23[6] = 3;  // version 2.3: libpcap may swap a record's two lengths
    EXPECT_FALSE(same_both_ways_of("v23.pcap", v23));
}

// A file that is not a regular one (a pipe) stays with libpcap.
TEST_F(InPlace, APipeStaysWithLibpcap)
{
    std::string path = dir_ + "/s.pcap";
    write_file(path, read_file(std::string(SEGSCOPE_DATA) + "/sample.pcap"));
    std::string cmd = "cat " + path;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    ASSERT_GE(dup2(fileno(p), fileno(stdin)), 0);
    clearerr(stdin);
    ASSERT_NE(is_tcpdump(), nullptr);
    EXPECT_FALSE(tcpdump_reads_in_place());
    ReleaseCapture();
    pclose(p);
}
