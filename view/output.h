// segscope-view: its outputs (the page, the SVG files) written whole or not at all.
#ifndef SEGSCOPE_VIEW_OUTPUT_H
#define SEGSCOPE_VIEW_OUTPUT_H

#include <string>
#include <string_view>

namespace view {

// Before the first output: SIGXFSZ ignored (a file that reaches the file-size limit is then a
// write error, EFBIG, not the end of the run), and SIGINT, SIGTERM and SIGHUP made to remove
// the temporary file being written before they end the run as they would have. A signal
// that is ignored stays ignored.
void outputs_init();

// Writes `data` as the file `path` ("-": standard output). A regular file, or a name not yet
// taken, is written to a new temporary file in the same directory, flushed to the disk and
// renamed over `path` only then, so that the name holds either its old file or the whole new
// one; the new file has the old one's permissions, or those a new file gets under the umask.
// A symbolic link is followed to the file it names. Anything else (a device, a FIFO, a link
// to nothing) is written as it is. False, with the message printed, when it could not be
// written.
bool write_output(const std::string& path, std::string_view data);

}  // namespace view

#endif
