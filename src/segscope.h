// segscope: the driver's declarations, and the umbrella of every unit's header. Only what needs
// all of them includes it: the entry point, the tests and the fuzz targets. A unit of the
// program includes the headers of what it uses (tools/seams-check.sh checks that none includes
// a header above its own layer).
#ifndef SEGSCOPE_SEGSCOPE_H
#define SEGSCOPE_SEGSCOPE_H

#include <csignal>

#include "community_id.h"
#include "config.h"
#include "conn_table.h"
#include "connection.h"
#include "diag.h"
#include "file_formats.h"
#include "gcache.h"
#include "mfiles.h"
#include "mod_diag.h"
#include "mod_http.h"
#include "mod_records.h"
#include "names.h"
#include "output.h"
#include "packet.h"
#include "plotter.h"
#include "print.h"
#include "rexmit.h"
#include "segment.h"
#include "settings.h"
#include "tcp_options.h"
#include "tcpdump.h"
#include "thruput.h"
#include "trace.h"
#include "util.h"

// ---------------------------------------------------------------------------
// segscope.cpp: the options, the processing loop and the module passes.
void ParseArgs(int& argc, char* argv[]);
[[noreturn]] void PrintUsage();
void PrintVersion();
void ListFormats();
void ListModules();
void DumpFlags();
void ProcessFile();
void QuitSig(int sig);
void InitModules(int argc, char* argv[]);
void ModulesPerPacket(const u_char* pip, tcp_pair* ptp, const u_char* plast);
void FinishModules();
int segscope_main(int argc, char* argv[]);
// Every unit's state as at the start of a run, before the options are read: each unit's reset,
// from one list. For tests, each of which wants a run of its own.
void run_reset();
inline const char* progname = "segscope";

// Run state of the driver.
inline unsigned long filesize = 0;  // size of the current capture file
inline char** filenames = nullptr;  // file names left after option parsing
// The interrupt that arrived while its handler was installed, 0 while none did. The handler
// only records it; the processing loop acts on it between packets.
inline volatile sig_atomic_t quit_signal = 0;

#endif
