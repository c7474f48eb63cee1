// Runs the built program in a fresh temporary directory and collects what it did.
#ifndef SEGSCOPE_TESTS_HARNESS_H
#define SEGSCOPE_TESTS_HARNESS_H

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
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

    // How a run is set up, beyond its arguments.
    struct Options {
        int fd_limit = 0;           // > 0: the open-file limit (soft and hard)
        long file_size_limit = -1;  // >= 0: the file-size limit, in bytes
        long memory_limit = -1;     // >= 0: the address-space limit, in bytes
        std::string stdout_path;    // standard output ("": the run's own file)
        int stdout_fd = -1;         // >= 0: this descriptor as standard output
        int stderr_fd = -1;         // >= 0: this descriptor as standard error
        std::string bin = SEGSCOPE_BIN;
        // A folder that the program sees as /etc (its hosts, services and nsswitch.conf, say):
        // bound there in a mount namespace of its own, which needs root. A run that cannot
        // have it ends with ETC_UNAVAILABLE.
        std::string etc_dir;
        // Traced by the test (PTRACE_TRACEME): the program stops at its start, before its
        // first instruction, for the test to follow its system calls.
        bool traced = false;
    };
    static constexpr int ETC_UNAVAILABLE = 125;

    // A program started in the work directory, running beside the test.
    class Child {
    public:
        Child(pid_t pid, std::string root) : pid_(pid), root_(std::move(root)) {}
        Child(Child&& o) noexcept : pid_(o.pid_), root_(std::move(o.root_)) { o.pid_ = -1; }
        Child(const Child&) = delete;
        Child& operator=(const Child&) = delete;
        ~Child()
        {
            if (pid_ > 0) {  // never left running: a test that failed half-way ends it
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
        pid_t pid() const { return pid_; }
        void signal(int sig) const { kill(pid_, sig); }
        // Waits at most `seconds` for the end; a program still running then is killed and
        // the result has status -1. Standard output and error are read from the run's files.
        Result wait(double seconds = 60)
        {
            Result r;
            int st = 0;
            auto until =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
            pid_t got = 0;
            while ((got = waitpid(pid_, &st, WNOHANG)) == 0 &&
                   std::chrono::steady_clock::now() < until)
                usleep(2000);
            if (got == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &st, 0);
                r.status = -1;
            } else {
                r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            pid_ = -1;
            r.out = capbuild::read_file(root_ + "/stdout");
            r.err = capbuild::read_file(root_ + "/stderr");
            return r;
        }

    private:
        pid_t pid_;
        std::string root_;
    };

    // Starts the program with the arguments. Its signal dispositions and mask are the
    // defaults, whatever the test runner set (a runner that ignores SIGPIPE or SIGXFSZ would
    // otherwise pass that on, and the test would prove nothing).
    Child start(const std::vector<std::string>& args, const Options& o) const
    {
        std::string outp = root_ + "/stdout", errp = root_ + "/stderr";
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(work().c_str()) != 0)
                _exit(127);
            int out = o.stdout_fd >= 0
                          ? o.stdout_fd
                          : open(o.stdout_path.empty() ? outp.c_str() : o.stdout_path.c_str(),
                                 O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = o.stderr_fd >= 0 ? o.stderr_fd
                                       : open(errp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            for (int fd = 3; fd < 1024; ++fd)  // nothing of the test's is left open
                close(fd);
            for (int sig : {SIGINT, SIGPIPE, SIGXFSZ, SIGTERM})
                ::signal(sig, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            auto limit = [](int resource, rlim_t v) {
                rlimit rl{v, v};
                if (setrlimit(resource, &rl) != 0) {
                    perror("setrlimit");  // a limit the test asked for and did not get
                    _exit(126);
                }
            };
            if (o.fd_limit > 0)
                limit(RLIMIT_NOFILE, rlim_t(o.fd_limit));
            if (o.file_size_limit >= 0)
                limit(RLIMIT_FSIZE, rlim_t(o.file_size_limit));
            if (o.memory_limit >= 0)
                limit(RLIMIT_AS, rlim_t(o.memory_limit));
            if (!o.etc_dir.empty() &&
                (unshare(CLONE_NEWNS) != 0 ||
                 mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                 mount(o.etc_dir.c_str(), "/etc", nullptr, MS_BIND, nullptr) != 0))
                _exit(ETC_UNAVAILABLE);
            setenv("TZ", "UTC", 1);
            setenv("LC_ALL", "C", 1);
            std::vector<char*> argv;
            std::string bin = o.bin;
            argv.push_back(bin.data());
            std::vector<std::string> copy = args;
            for (auto& a : copy)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            if (o.traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
                _exit(126);
            execv(bin.c_str(), argv.data());
            _exit(127);
        }
        return Child(pid, root_);
    }

    Result run(const std::vector<std::string>& args, const Options& o) const
    {
        return start(args, o).wait();
    }

    // Runs segscope with the arguments; fd_limit > 0 lowers the open-file limit first.
    Result run(const std::vector<std::string>& args, int fd_limit = 0) const
    {
        Options o;
        o.fd_limit = fd_limit;
        return run(args, o);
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
inline std::string report_row(const std::string& label, const std::string& a, const std::string& b,
                              const std::string& unit = "")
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
