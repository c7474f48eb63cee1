// The manual pages: they render without a warning, explain every option of the usage texts and
// every row the long report prints, and their example outputs are what the program prints;
// and the install puts the programs and the pages where they belong.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "harness.h"

using e2e::contains;
using e2e::TempDir;

namespace {

const std::string kPage = std::string(SEGSCOPE_DOC) + "/segscope.1";
const std::string kViewPage = std::string(SEGSCOPE_DOC) + "/segscope-view.1";

// Runs a shell command; its standard output, or its standard error too.
e2e::Result shell(const std::string& cmd)
{
    TempDir d;
    std::string out = d.root() + "/out", err = d.root() + "/err";
    int st = system((cmd + " > " + out + " 2> " + err).c_str());
    e2e::Result r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    r.out = capbuild::read_file(out);
    r.err = capbuild::read_file(err);
    return r;
}

// A page as plain text on lines long enough for any sentence (no bold, no underline).
std::string rendered(const std::string& page)
{
    e2e::Result r = shell("groff -man -Tascii -P-cbou -rLL=3000n " + page);
    EXPECT_EQ(r.status, 0) << "groff (package groff-base) is needed: " << r.err;
    return r.out;
}

// A roff text as it reads: the escapes of the page's example blocks undone.
std::string unescape(std::string s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char c = s[i + 1];
            if (c == 'e' || c == '-') {
                out += c == 'e' ? '\\' : '-';
                ++i;
                continue;
            }
            if (c == '&') {
                ++i;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// Without its trailing blanks (a carriage return is no blank).
std::string rstrip(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    return s;
}

// The labels of the long report's rows in an output: the first cell's text before its colon.
std::set<std::string> row_labels(const std::string& out)
{
    std::set<std::string> labels;
    for (const std::string& l : e2e::lines(out)) {
        if (l.size() < 78 || l.compare(0, 5, "     ") != 0 || l[5] == ' ')
            continue;
        std::string cell = rstrip(l.substr(5, 18));
        if (!cell.empty() && cell.back() == ':')
            labels.insert(cell.substr(0, cell.size() - 1));
    }
    return labels;
}

}  // namespace

TEST(Doc, PagesRenderWithoutWarnings)
{
    for (const std::string& page : {kPage, kViewPage}) {
        SCOPED_TRACE(page);
        e2e::Result r = shell("groff -man -ww -z " + page);
        EXPECT_EQ(r.status, 0) << "groff (package groff-base) is needed";
        EXPECT_EQ(r.err, "");
    }
}

// Every option of the usage texts, and every row label of the long reports of the test
// captures (with every option that adds rows, at debug level 1), appears in the page.
TEST(Doc, EveryOptionAndEveryReportRowIsExplained)
{
    std::string text = rendered(kPage);
    TempDir d;
    e2e::Result usage = d.run({});
    std::set<std::string> options;
    for (const std::string& l : e2e::lines(usage.err + usage.out)) {
        std::istringstream in(l);
        std::string first;
        in >> first;
        if ((first[0] == '-' || first[0] == '+') && first.size() > 1)
            options.insert(first);
    }
    EXPECT_GT(options.size(), 25u) << usage.err;
    for (const std::string& o : options) {
        std::string shown = o == "+[v]" ? "+letter" : o;
        EXPECT_TRUE(contains(text, shown)) << o;
    }

    std::set<std::string> labels;
    for (const char* cap : {"sample.pcap", "bulk-loss.pcap", "options_variety.pcap"}) {
        e2e::Result r =
            d.run({"-n", "-l", "-r", "-W", "-d", std::string(SEGSCOPE_DATA) + "/" + cap});
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string& label : row_labels(r.out))
            labels.insert(label);
    }
    EXPECT_GT(labels.size(), 40u);  // the captures print every kind of row
    // The rows of the losses and limits module.
    size_t before = labels.size();
    for (const char* cap : {"sample.pcap", "bulk-loss.pcap"}) {
        e2e::Result r = d.run({"-n", "-L", std::string(SEGSCOPE_DATA) + "/" + cap});
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string& label : row_labels(r.out))
            labels.insert(label);
    }
    EXPECT_GT(labels.size(), before + 30);
    for (const std::string& label : labels)
        EXPECT_TRUE(contains(text, label)) << "row '" << label << "' is not explained";
    for (const char* header : {"host a:", "complete conn:", "first packet:", "last packet:",
                               "elapsed time:", "total packets:", "(complete)", "(reset)"})
        EXPECT_TRUE(contains(text, header)) << header;

    std::string view = rendered(kViewPage);
    e2e::Result help = shell(std::string(SEGSCOPE_VIEW_BIN) + " -h");
    int view_options = 0;
    for (const std::string& l : e2e::lines(help.out)) {
        if (l.rfind("  -", 0) != 0)  // the option column of the usage text
            continue;
        std::istringstream in(l);
        std::string w;
        while (in >> w && w[0] == '-') {
            bool more = w.back() == ',';  // "-h, --help"
            if (more)
                w.pop_back();
            EXPECT_TRUE(contains(view, w)) << w;
            ++view_options;
            if (!more)
                break;
        }
    }
    EXPECT_GT(view_options, 5);
}

// The page's example outputs (the blocks after a comment "output of: ARGUMENTS") are what the
// program prints with those arguments, line for line (trailing blanks aside), on the sample
// capture or on the capture of tests/data/diag that the arguments name.
TEST(Doc, ExampleOutputsAreWhatTheProgramPrints)
{
    std::vector<std::string> src = e2e::lines(capbuild::read_file(kPage));
    int blocks = 0;
    for (size_t i = 0; i < src.size(); ++i) {
        const std::string marker = ".\\\" output of: ";
        if (src[i].rfind(marker, 0) != 0)
            continue;
        std::vector<std::string> args;
        std::istringstream in(src[i].substr(marker.size()));
        for (std::string a; in >> a;)
            args.push_back(a);
        SCOPED_TRACE(src[i]);
        TempDir d;
        std::filesystem::copy_file(std::string(SEGSCOPE_DATA) + "/sample.pcap",
                                   d.in_work("sample.pcap"));
        for (const std::string& a : args) {
            std::string exp = std::string(SEGSCOPE_DATA) + "/diag/" + a;
            if (a.find('/') == std::string::npos && std::filesystem::exists(exp))
                std::filesystem::copy_file(exp, d.in_work(a));
        }
        e2e::Result r = d.run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::set<std::string> printed;
        for (const std::string& l : e2e::lines(r.out))
            printed.insert(rstrip(l));
        ASSERT_EQ(src[i + 1], ".EX");
        int n = 0;
        for (size_t k = i + 2; k < src.size() && src[k] != ".EE"; ++k, ++n)
            EXPECT_TRUE(printed.count(rstrip(unescape(src[k])))) << "not printed: " << src[k];
        EXPECT_GT(n, 0);
        ++blocks;
    }
    EXPECT_GE(blocks, 4);
}

TEST(Doc, InstallPutsProgramsAndPagesInThePrefix)
{
    TempDir d;
    std::string prefix = d.root() + "/prefix";
    e2e::Result r = shell(std::string(SEGSCOPE_CMAKE) + " --install " + SEGSCOPE_BUILD_DIR +
                          " --prefix " + prefix);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* f : {"bin/segscope", "bin/segscope-view", "share/man/man1/segscope.1",
                          "share/man/man1/segscope-view.1"})
        EXPECT_TRUE(std::filesystem::exists(prefix + "/" + f)) << f;
    EXPECT_EQ(capbuild::read_file(prefix + "/share/man/man1/segscope.1"),
              capbuild::read_file(kPage));
    e2e::Result v = shell(prefix + "/bin/segscope -v");
    EXPECT_EQ(v.err, "Version: Vandrell's segscope -- version 4.0.3 -- Thu Jul 24, 1997\n");
}
