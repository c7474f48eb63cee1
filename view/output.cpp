// Outputs written to a temporary file beside their name and renamed into place when complete:
// a full disk, the file-size limit or an interrupt never leaves a cut page under the final
// name, nor destroys the good page that was there.
#include "output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace view {

namespace {

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The temporary file being written, for the signal handler. Set and cleared with the ending
// signals blocked, so that the handler sees either no name or a whole one.
char temp_path[PATH_MAX];
volatile sig_atomic_t temp_set = 0;

mode_t new_file_mode = 0644;  // 0666 less the umask, as outputs_init finds it

// Removes the temporary file, then ends the run by the signal: SA_RESETHAND gave it back its
// default action, and the signal raised here (blocked while the handler runs) takes effect
// as the handler returns. Only async-signal-safe calls.
void remove_temp_and_end(int sig)
{
    if (temp_set)
        unlink(temp_path);
    raise(sig);
}

class EndSignalsBlocked {
public:
    EndSignalsBlocked()
    {
        sigset_t s;
        sigemptyset(&s);
        for (int sig : kEndSignals)
            sigaddset(&s, sig);
        sigprocmask(SIG_BLOCK, &s, &old_);
    }
    ~EndSignalsBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    EndSignalsBlocked(const EndSignalsBlocked&) = delete;
    EndSignalsBlocked& operator=(const EndSignalsBlocked&) = delete;

private:
    sigset_t old_;
};

// 0, or the errno of the write that failed.
int write_all(int fd, std::string_view data)
{
    const char* p = data.data();
    size_t n = data.size();
    while (n > 0) {
        ssize_t w = write(fd, p, std::min(n, size_t(1) << 30));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (w == 0)
            return EIO;
        p += w;
        n -= size_t(w);
    }
    return 0;
}

bool failed(const std::string& path, int err)
{
    fprintf(stderr, "segscope-view: cannot write %s: %s\n", path.c_str(), strerror(err));
    return false;
}

// A device or a FIFO, opened and written as it is: it has no directory to hold a temporary
// file, and a rename over it would replace the device. And a symbolic link whose file has
// no name to rename over (a link to nothing is followed to create its file, as an open
// does).
bool write_in_place(const std::string& path, std::string_view data, bool create)
{
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | (create ? O_CREAT : 0),
                  0666);
    if (fd < 0)
        return failed(path, errno);
    int err = write_all(fd, data);
    if (close(fd) != 0 && err == 0 && errno != EINTR)
        err = errno;
    return err == 0 || failed(path, err);
}

}  // namespace

void outputs_init()
{
    signal(SIGXFSZ, SIG_IGN);
    mode_t mask = umask(0);
    umask(mask);
    new_file_mode = 0666 & ~mask;
    for (int sig : kEndSignals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = remove_temp_and_end;
        sigemptyset(&sa.sa_mask);
        for (int other : kEndSignals)
            sigaddset(&sa.sa_mask, other);
        sa.sa_flags = SA_RESETHAND;
        sigaction(sig, &sa, nullptr);
    }
}

bool write_output(const std::string& path, std::string_view data)
{
    if (path == "-") {
        int err = write_all(STDOUT_FILENO, data);
        return err == 0 || failed(path, err);
    }
    struct stat st, lst;
    bool exists = stat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode))
        return write_in_place(path, data, false);
    std::string target = path;
    if (lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        char* real = realpath(path.c_str(), nullptr);
        if (!real)
            return write_in_place(path, data, true);
        target = real;
        free(real);
    }
    // A file that may not be written (made read-only) stays, as an open for writing leaves it.
    if (exists && access(target.c_str(), W_OK) != 0)
        return failed(path, errno);
    // mkstemp makes the file 0600: it gets the mode that the old file had, or that a new
    // file gets under the umask.
    mode_t mode = exists ? st.st_mode & 0777 : new_file_mode;

    // A hidden name beside the output (cut to leave room for the suffix within a file name's
    // limit), made unique by mkstemp.
    size_t slash = target.rfind('/');
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string tmpl = target.substr(0, slash == std::string::npos ? 0 : slash + 1) + "." +
                       base.substr(0, 200) + ".XXXXXX";
    if (tmpl.size() >= sizeof temp_path)
        return failed(path, ENAMETOOLONG);
    int fd, err = 0;
    {
        EndSignalsBlocked blocked;
        fd = mkostemp(tmpl.data(), O_CLOEXEC);
        if (fd < 0) {
            err = errno;
        } else {
            memcpy(temp_path, tmpl.c_str(), tmpl.size() + 1);
            temp_set = 1;
        }
    }
    if (fd < 0)
        return failed(path, err);
    fchmod(fd, mode);  // where the file system has no modes, the file has its mode
    err = write_all(fd, data);
    // on the disk before its name: a crash leaves the old file or the whole new one
    if (err == 0 && fsync(fd) != 0 && errno != EINVAL)
        err = errno;
    if (close(fd) != 0 && err == 0 && errno != EINTR)
        err = errno;
    {
        EndSignalsBlocked blocked;
        if (err == 0 && rename(tmpl.c_str(), target.c_str()) != 0)
            err = errno;
        if (err != 0)
            unlink(tmpl.c_str());
        temp_set = 0;
    }
    return err == 0 || failed(path, err);
}

}  // namespace view
