// Outputs written to a temporary file beside their name and renamed into place when complete:
// a full disk, the file-size limit or an interrupt never leaves a cut page under the final
// name, nor destroys the good page that was there.
#include "output.h"

#include <dirent.h>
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

// The data directory of a folder being written, and how many data files it may hold by now
// (d0.js up to the one being written), for the handler to remove them and it.
char data_path[PATH_MAX];
volatile sig_atomic_t data_set = 0;
volatile sig_atomic_t data_files = 0;

constexpr char kDataPrefix[] = "data-";
constexpr size_t kNameRoom = 32;  // "/d" + digits + ".js" after a data directory's path

// "DIR/dK.js" into `out` (at least PATH_MAX + kNameRoom bytes) with no library call, for the
// signal handler too.
void data_file_path(char* out, const char* dir, size_t k)
{
    size_t n = 0;
    while (dir[n]) {
        out[n] = dir[n];
        ++n;
    }
    out[n++] = '/';
    out[n++] = 'd';
    char digits[24];
    size_t d = 0;
    do {
        digits[d++] = char('0' + k % 10);
        k /= 10;
    } while (k);
    while (d)
        out[n++] = digits[--d];
    for (char c : {'.', 'j', 's', '\0'})
        out[n++] = c;
}

mode_t new_file_mode = 0644;  // 0666 less the umask, as outputs_init finds it
mode_t new_dir_mode = 0755;   // 0777 less the umask

// Removes the temporary file, then ends the run by the signal: SA_RESETHAND gave it back its
// default action, and the signal raised here (blocked while the handler runs) takes effect
// as the handler returns. Only async-signal-safe calls.
void remove_temp_and_end(int sig)
{
    if (temp_set)
        unlink(temp_path);
    if (data_set) {
        char p[PATH_MAX + kNameRoom];
        for (sig_atomic_t k = 0; k < data_files; ++k) {
            data_file_path(p, data_path, size_t(k));
            unlink(p);
        }
        rmdir(data_path);
    }
    raise(sig);
}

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
    new_dir_mode = 0777 & ~mask;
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

EndSignalsBlocked::EndSignalsBlocked()
{
    sigset_t s;
    sigemptyset(&s);
    for (int sig : kEndSignals)
        sigaddset(&s, sig);
    pthread_sigmask(SIG_BLOCK, &s, &old_);
}

EndSignalsBlocked::~EndSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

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

namespace {

// A data directory of this program's making: "data-" and six characters of mkdtemp's.
bool is_data_dir_name(const char* n)
{
    size_t p = sizeof kDataPrefix - 1;
    if (strncmp(n, kDataPrefix, p) != 0 || strlen(n) != p + 6)
        return false;
    for (const char* c = n + p; *c; ++c)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9')))
            return false;
    return true;
}

// A data file's name: "d", digits, ".js".
bool is_data_file_name(const char* n)
{
    if (n[0] != 'd' || !(n[1] >= '0' && n[1] <= '9'))
        return false;
    const char* c = n + 1;
    while (*c >= '0' && *c <= '9')
        ++c;
    return strcmp(c, ".js") == 0;
}

// A data directory's data files, then the directory if that left it empty; anything else in
// it stays, and so does the directory then.
void remove_data_dir(const std::string& path)
{
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d))
            if (is_data_file_name(e->d_name))
                unlink((path + "/" + e->d_name).c_str());
        closedir(d);
    }
    rmdir(path.c_str());
}

}  // namespace

FolderOutput::~FolderOutput()
{
    if (!done_)
        abandon();
}

bool FolderOutput::open(std::string& name)
{
    if (mkdir(dir_.c_str(), 0777) != 0 && errno != EEXIST) {
        fprintf(stderr, "segscope-view: cannot make %s: %s\n", dir_.c_str(), strerror(errno));
        return false;
    }
    std::string tmpl = dir_ + (dir_.back() == '/' ? "" : "/") + kDataPrefix + "XXXXXX";
    if (tmpl.size() >= sizeof data_path)
        return failed(tmpl, ENAMETOOLONG);
    {
        EndSignalsBlocked blocked;
        if (!mkdtemp(tmpl.data()))
            return failed(tmpl, errno);
        memcpy(data_path, tmpl.c_str(), tmpl.size() + 1);
        data_files = 0;
        data_set = 1;
    }
    // mkdtemp makes it 0700: it gets the mode of a new directory under the umask
    chmod(tmpl.c_str(), new_dir_mode);
    data_ = tmpl;
    name = data_.substr(data_.rfind('/') + 1);
    return true;
}

bool FolderOutput::write(size_t unit, std::string_view text)
{
    char p[PATH_MAX + kNameRoom];
    data_file_path(p, data_.c_str(), unit);
    {
        EndSignalsBlocked blocked;
        if (sig_atomic_t(unit) >= data_files)
            data_files = sig_atomic_t(unit + 1);
    }
    int fd = ::open(p, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, new_file_mode);
    if (fd < 0)
        return failed(p, errno);
    int err = write_all(fd, text);
    if (err == 0 && fsync(fd) != 0 && errno != EINVAL)
        err = errno;
    if (close(fd) != 0 && err == 0 && errno != EINTR)
        err = errno;
    return err == 0 || failed(p, err);
}

bool FolderOutput::finish(std::string_view index)
{
    int fd = ::open(data_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    std::string at = dir_ + (dir_.back() == '/' ? "" : "/") + "index.html";
    if (!write_output(at, index))
        return false;
    done_ = true;
    {
        EndSignalsBlocked blocked;
        data_set = 0;
    }
    std::string keep = data_.substr(data_.rfind('/') + 1);
    if (DIR* d = opendir(dir_.c_str())) {
        std::vector<std::string> old;
        while (dirent* e = readdir(d))
            if (is_data_dir_name(e->d_name) && keep != e->d_name)
                old.push_back(e->d_name);
        closedir(d);
        for (const std::string& o : old)
            remove_data_dir(dir_ + "/" + o);
    }
    return true;
}

void FolderOutput::abandon()
{
    if (data_.empty())
        return;
    EndSignalsBlocked blocked;
    char p[PATH_MAX + kNameRoom];
    for (sig_atomic_t k = 0; k < data_files; ++k) {
        data_file_path(p, data_.c_str(), size_t(k));
        unlink(p);
    }
    rmdir(data_.c_str());
    data_set = 0;
    data_.clear();
}

}  // namespace view
