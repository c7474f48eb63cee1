// segscope-view: its outputs (the page, the SVG files) written whole or not at all.
#ifndef SEGSCOPE_VIEW_OUTPUT_H
#define SEGSCOPE_VIEW_OUTPUT_H

#include <signal.h>

#include <string>
#include <string_view>

#include "page.h"

namespace view {

// Before the first output: SIGXFSZ ignored (a file that reaches the file-size limit is then a
// write error, EFBIG, not the end of the run), and SIGINT, SIGTERM and SIGHUP made to remove
// the temporary file being written before they end the run as they would have. A signal
// that is ignored stays ignored.
void outputs_init();

// SIGINT, SIGTERM and SIGHUP blocked in the calling thread for the object's life. Held while
// an output's names are changed, and while worker threads are started: a thread starts with
// its creator's mask, so the workers never handle these signals, and the thread that writes
// the outputs does (a handler run by another thread would remove the temporary file or data
// files while that thread goes on writing them, and a data file made after it would be left
// behind).
class EndSignalsBlocked {
public:
    EndSignalsBlocked();
    ~EndSignalsBlocked();
    EndSignalsBlocked(const EndSignalsBlocked&) = delete;
    EndSignalsBlocked& operator=(const EndSignalsBlocked&) = delete;

private:
    sigset_t old_;
};

// Writes `data` as the file `path` ("-": standard output). A regular file, or a name not yet
// taken, is written to a new temporary file in the same directory, flushed to the disk and
// renamed over `path` only then, so that the name holds either its old file or the whole new
// one; the new file has the old one's permissions, or those a new file gets under the umask.
// A symbolic link is followed to the file it names. Anything else (a device, a FIFO, a link
// to nothing) is written as it is. False, with the message printed, when it could not be
// written.
bool write_output(const std::string& path, std::string_view data);

// A page written as a folder: DIR/index.html and its data files in DIR/data-XXXXXX/, a data
// directory made new for each run (mkdtemp), so that an index always names a complete one.
// The data files are written as the page's writer hands them over; the index is written last
// (by write_output, whole or not at all), and the data directories of earlier runs are removed
// after it. A run that fails, or that SIGINT, SIGTERM or SIGHUP ends, removes its own data
// directory again.
class FolderOutput : public DataSink {
public:
    explicit FolderOutput(std::string dir) : dir_(std::move(dir)) {}
    ~FolderOutput() override;
    FolderOutput(const FolderOutput&) = delete;
    FolderOutput& operator=(const FolderOutput&) = delete;

    // Makes DIR if it is not there, and the data directory in it.
    bool open(std::string& name) override;
    bool write(size_t unit, std::string_view text) override;
    // The data directory flushed to the disk (each file is as it is written), the index
    // written, the old data directories removed.
    // False, with the message printed, when the index could not be written.
    bool finish(std::string_view index);
    const std::string& dir() const { return dir_; }

private:
    void abandon();

    std::string dir_, data_;  // DIR, and DIR/data-XXXXXX once made
    bool done_ = false;
};

}  // namespace view

#endif
