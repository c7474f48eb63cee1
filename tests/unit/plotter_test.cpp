// Graph writer: letters, time texts, colours, handles; managed files.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "segscope.h"

namespace {

std::string slurp(const std::string& p)
{
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Runs each test in a fresh directory, with a writer and managed files of its own.
class Writer : public testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/segscope-unit-XXXXXX";
        dir_ = mkdtemp(tmpl);
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        run_reset();
        plot_init();
    }
    void TearDown() override
    {
        run_reset();
        for (tcp_pair* p : pairs_)
            free(p);
        pairs_.clear();
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
        colorplot = true;
        debug = 0;
    }
    // A direction whose letters are the given ones.
    tcb* direction(const char* from, const char* to)
    {
        tcp_pair* p = wire_block(static_cast<conn_block*>(MallocZ(sizeof(conn_block))));
        pairs_.push_back(p);
        p->a2b->host_letter = const_cast<char*>(from);
        p->b2a->host_letter = const_cast<char*>(to);
        return p->a2b;
    }
    std::string dir_;
    std::filesystem::path old_;
    std::vector<tcp_pair*> pairs_;
};

TEST(HostLetter, BaseTwentySixWithoutLeadingA)
{
    struct Case {
        uint32_t ix;
        const char* text;
    };
    for (Case c : {Case{0, "a"}, Case{1, "b"}, Case{25, "z"}, Case{26, "ba"}, Case{27, "bb"},
                   Case{675, "zz"}, Case{676, "baa"}, Case{0xFFFFFFFF, "nxmrlxv"}})
        EXPECT_STREQ(HostLetter(c.ix), c.text) << c.ix;
}

// The drawing runs in a child process, which finishes the graphs and exits; the parent
// reads what it wrote.
TEST_F(Writer, HeaderCommandsTimesAndColours)
{
    auto draw = [this] {
        tcb* t = direction("a", "b");
        PLOTTER pl = new_plotter(t, "the title", "time", "y", "_tsg.xpl");
        timeval t1{12, 950}, t2{3, 7}, t3{3, 999999};
        plotter_temp_color(pl, "unused by the header");
        plotter_temp_color(pl, "red");
        plotter_line(pl, t1, 1, t2, 2);
        plotter_dline(pl, t2, 3, t3, 4);
        plotter_dot(pl, t1, 5);
        plotter_plus(pl, t1, 6);
        plotter_box(pl, t1, 7);
        plotter_diamond(pl, t1, 8);
        plotter_uarrow(pl, t1, 9);
        plotter_darrow(pl, t1, 10);
        plotter_rarrow(pl, t1, 11);
        plotter_larrow(pl, t1, 12);
        plotter_dtick(pl, t1, 13);
        plotter_utick(pl, t1, 14);
        plotter_ltick(pl, t1, 15);
        plotter_rtick(pl, t1, 16);
        plotter_htick(pl, t1, 17);
        plotter_vtick(pl, t1, 18);
        plotter_temp_color(pl, "blue");
        plotter_text(pl, t1, 19, "a", "SYN");
        plotter_perm_color(pl, "green");
        // A pending colour survives a command on no graph and goes to the next line written.
        plotter_temp_color(pl, "pink");
        plotter_dot(NO_PLOTTER, t1, 20);
        plotter_dot(pl, t1, 21);
        colorplot = false;
        plotter_temp_color(pl, "pink");
        plotter_perm_color(pl, "green");
        plotter_dot(pl, t1, 22);
        plotter_done();
        exit(0);
    };
    EXPECT_EXIT(draw(), testing::ExitedWithCode(0), "");
    EXPECT_EQ(slurp("a2b_tsg.xpl"), "timeval unsigned\ntitle\nthe title\nxlabel\ntime\nylabel\ny\n"
                                    "line 12.0009 1 3.0000 2 red\n"
                                    "dline 3.0000 3 3.9999 4\n"
                                    "dot 12.0009 5\n"
                                    "plus 12.0009 6\n"
                                    "box 12.0009 7\n"
                                    "diamond 12.0009 8\n"
                                    "uarrow 12.0009 9\n"
                                    "darrow 12.0009 10\n"
                                    "rarrow 12.0009 11\n"
                                    "larrow 12.0009 12\n"
                                    "dtick 12.0009 13\n"
                                    "utick 12.0009 14\n"
                                    "ltick 12.0009 15\n"
                                    "rtick 12.0009 16\n"
                                    "htick 12.0009 17\n"
                                    "vtick 12.0009 18\n"
                                    "atext 12.0009 19 blue\nSYN\n"
                                    "green\n"
                                    "dot 12.0009 21 pink\n"
                                    "dot 12.0009 22\n"
                                    "go\n");
}

TEST_F(Writer, HandlesGrowAndIllegalOnesEndTheRun)
{
    auto many = [this] {
        debug = 1;
        tcb* t = direction("c", "d");
        for (int i = 0; i < 257; ++i) {
            PLOTTER pl = new_plotter(t, "t", "x", "y", "_x.xpl");
            if (pl != i)
                exit(1);
        }
        exit(0);
    };
    EXPECT_EXIT(many(), testing::ExitedWithCode(0),
                "Plotter 0 file is 'c2d_x.xpl'\n(.|\n)*"
                "plotter: making more space for 1024 total plotters\n"
                "Plotter 256 file is 'c2d_x.xpl'\n");
    EXPECT_EXIT(plotter_dot(5, timeval{1, 0}, 1), testing::ExitedWithCode(255),
                "^Illegal plotter: 5\n$");
    EXPECT_EXIT(plotter_dot(-2, timeval{1, 0}, 1), testing::ExitedWithCode(255),
                "^Illegal plotter: -2\n$");
}

TEST_F(Writer, ManagedFilesOnlyWriteAndKeepDataAcrossForcedCloses)
{
    EXPECT_EXIT(Mfopen("x", "a"), testing::ExitedWithCode(255),
                "^Sorry, Mfopen works only for mode \"w\"\n$");
    EXPECT_EXIT(Mfopen("no/such/dir/x", "w"), testing::ExitedWithCode(255),
                "^fopen: No such file or directory\n$");
    auto juggle = [] {
        debug = 2;
        rlimit rl{12, 12};
        setrlimit(RLIMIT_NOFILE, &rl);
        MFILE* f[20];
        char name[16];
        for (int i = 0; i < 20; ++i) {
            snprintf(name, sizeof name, "f%02d", i);
            f[i] = Mfopen(name, "w");
            Mfprintf(f[i], "first %d\n", i);
        }
        for (int i = 0; i < 20; ++i)
            Mfprintf(f[i], "second %d\n", i);
        Mfprintf(f[19], "third\n");
        for (int i = 0; i < 20; ++i)
            Mfclose(f[i]);
        exit(0);
    };
    EXPECT_EXIT(juggle(), testing::ExitedWithCode(0),
                "Mfiles: too many files open, closed file 'f00'\n(.|\n)*"
                "Mcheck: re-opening file 'f00'\n");
    for (int i = 0; i < 20; ++i) {
        char want[64];
        snprintf(want, sizeof want, "first %d\nsecond %d\n%s", i, i, i == 19 ? "third\n" : "");
        EXPECT_EQ(slurp("f" + std::string(i < 10 ? "0" : "") + std::to_string(i)), want) << i;
    }
}

// Mfcreate: a file that cannot be created is handed back to the caller (null, errno set),
// without a message and without ending the run; one that can is a managed file like the others,
// also when every descriptor is taken (the least recently used file gives its own up).
TEST_F(Writer, CreateLeavesAFailureToTheCaller)
{
    errno = 0;
    EXPECT_EQ(Mfcreate("no/such/dir/x"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    std::filesystem::create_directory("d");
    EXPECT_EQ(Mfcreate("d"), nullptr);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_FALSE(output_lost);
    auto crowded = [] {
        rlimit rl{8, 8};
        setrlimit(RLIMIT_NOFILE, &rl);
        MFILE* f[8];
        char name[16];
        for (int i = 0; i < 8; ++i) {
            snprintf(name, sizeof name, "g%d", i);
            f[i] = Mfopen(name, "w");
            Mfprintf(f[i], "%d\n", i);
        }
        MFILE* r = Mfcreate("records");
        if (r == nullptr)
            exit(1);
        Mfwrite(r, "rec\n", 4);
        for (int i = 0; i < 8; ++i)
            Mfclose(f[i]);
        exit(Mfclose(r) == 0 ? 0 : 2);
    };
    EXPECT_EXIT(crowded(), testing::ExitedWithCode(0), "");
    EXPECT_EQ(slurp("records"), "rec\n");
    EXPECT_EQ(slurp("g0"), "0\n");
}

// The files' own buffers: lines of every size, as many as fill them several times over, and
// a single write larger than any buffer, arrive whole and in order.
TEST_F(Writer, ManagedFilesKeepEveryByteInOrder)
{
    MFILE* f = Mfopen("big", "w");
    std::string want;
    std::string huge(100000, 'h');
    for (int i = 0; i < 3000; ++i) {
        std::string piece(size_t(i % 97), char('a' + i % 26));
        EXPECT_EQ(Mfprintf(f, "%d %s\n", i, piece.c_str()),
                  int(std::to_string(i).size() + 2 + piece.size()));
        want += std::to_string(i) + " " + piece + "\n";
        if (i == 1500) {
            EXPECT_EQ(Mfwrite(f, huge.data(), huge.size()), int(huge.size()));
            EXPECT_EQ(Mfprintf(f, "%s|\n", huge.c_str()), int(huge.size() + 2));
            want += huge + huge + "|\n";
        }
    }
    EXPECT_EQ(Mfflush(f), 0);
    EXPECT_EQ(slurp("big"), want);  // written out by the flush
    EXPECT_EQ(Mfwrite(f, "end\n", 4), 4);
    EXPECT_EQ(Mfclose(f), 0);
    EXPECT_EQ(slurp("big"), want + "end\n");
}

// A file whose data cannot be written: the close says so, names the file, and the run is
// marked as having lost output.
TEST_F(Writer, LostDataIsReportedAtTheClose)
{
    std::filesystem::create_symlink("/dev/full", "full");
    auto lose = [] {
        MFILE* f = Mfopen("full", "w");
        for (int i = 0; i < 10000; ++i)
            Mfprintf(f, "line %d\n", i);
        int ret = Mfclose(f);
        exit(ret == EOF && output_lost ? 3 : 4);
    };
    EXPECT_EXIT(lose(), testing::ExitedWithCode(3),
                "^Mfiles: error writing file 'full': No space left on device\n$");
}

}  // namespace
