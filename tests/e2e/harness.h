// Runs the built program in a fresh temporary directory and collects what it did.
#ifndef SEGSCOPE_TESTS_HARNESS_H
#define SEGSCOPE_TESTS_HARNESS_H

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "capbuild.h"

namespace e2e {

struct Result {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or 128 + signal
};

// A temporary directory: "work" is the program's current directory; the captured streams
// live beside it so that they never show up among the files the program wrote.
class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/segscope-e2e-XXXXXX";
        root_ = mkdtemp(tmpl);
        std::filesystem::create_directory(work());
    }
    ~TempDir() { std::filesystem::remove_all(root_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string root() const { return root_; }
    std::string work() const { return root_ + "/work"; }
    std::string in_work(const std::string& name) const { return work() + "/" + name; }

    // Writes a capture into the root (not into the work directory) and returns its path.
    std::string capture(const std::string& name, const std::string& contents) const
    {
        std::string p = root_ + "/" + name;
        capbuild::write_file(p, contents);
        return p;
    }

    // The files the program created in its work directory, sorted.
    std::vector<std::string> files() const
    {
        std::vector<std::string> v;
        for (auto& e : std::filesystem::directory_iterator(work()))
            v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }

    std::string file(const std::string& name) const { return capbuild::read_file(in_work(name)); }

    // Runs segscope with the arguments; fd_limit > 0 lowers the open-file limit first.
    Result run(const std::vector<std::string>& args, int fd_limit = 0) const
    {
        std::string outp = root_ + "/stdout", errp = root_ + "/stderr";
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(work().c_str()) != 0)
                _exit(127);
            int o = open(outp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int e = open(errp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int n = open("/dev/null", O_RDONLY);
            dup2(n, 0);
            dup2(o, 1);
            dup2(e, 2);
            close(o);
            close(e);
            close(n);
            if (fd_limit > 0) {
                rlimit rl{rlim_t(fd_limit), rlim_t(fd_limit)};
                setrlimit(RLIMIT_NOFILE, &rl);
            }
            setenv("TZ", "UTC", 1);
            setenv("LC_ALL", "C", 1);
            std::vector<char*> argv;
            std::string bin = SEGSCOPE_BIN;
            argv.push_back(bin.data());
            std::vector<std::string> copy = args;
            for (auto& a : copy)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(bin.c_str(), argv.data());
            _exit(127);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        Result r;
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        r.out = capbuild::read_file(outp);
        r.err = capbuild::read_file(errp);
        return r;
    }

private:
    std::string root_;
};

// The lines of a text.
inline std::vector<std::string> lines(const std::string& s)
{
    std::vector<std::string> v;
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find('\n', i);
        if (j == std::string::npos)
            j = s.size();
        v.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    return v;
}

// The line of a report that starts (after blanks) with the label, or "".
inline std::string row(const std::string& out, const std::string& label)
{
    for (auto& l : lines(out)) {
        size_t k = l.find_first_not_of(' ');
        if (k != std::string::npos && l.compare(k, label.size(), label) == 0)
            return l;
    }
    return "";
}

// One report row as the long report prints it.
inline std::string report_row(const std::string& label, const std::string& a,
                              const std::string& b, const std::string& unit = "")
{
    char buf[256];
    std::string lab = label + ":";
    snprintf(buf, sizeof buf, "     %-18s %9s %-5s     %-18s %9s %-5s", lab.c_str(), a.c_str(),
             unit.c_str(), lab.c_str(), b.c_str(), unit.c_str());
    return buf;
}

inline bool contains(const std::string& hay, const std::string& needle)
{
    return hay.find(needle) != std::string::npos;
}

}  // namespace e2e

#endif
