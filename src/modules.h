// The extension modules. Written by InitModules, so not constant.
#ifndef SEGSCOPE_MODULES_H
#define SEGSCOPE_MODULES_H

#include "mod_diag.h"
#include "mod_http.h"
#include "mod_records.h"
#include "trace.h"

struct module_row {
    const char* name;
    const char* descr;
    int (*init)(int argc, char* argv[]);
    // Called for every traced TCP packet, with the record the segment analysis filed it
    // under (also an ignored one); null when the TCP header was not captured in full. Reads
    // nothing beyond plast.
    void (*read)(const u_char* pip, tcp_pair* ptp, const u_char* plast);
    void (*done)();
    void (*usage)();
    // The analysis steps (trace.h) whose results it reads, from the records or the segment's
    // facts, beyond those of the outputs the settings ask for.
    unsigned steps;
    // Called on an interrupt, after the partial reports, in place of done (which is not called
    // then); null when the module writes nothing then, or is inactive.
    void (*interrupted)();
};

// Ended by a row of nulls.
inline module_row modules[] = {
    {"http", "Http measurement package", http_init, http_read, http_done, http_usage, STEPS_ALL,
     nullptr},
    // The store's marks, the RTT samples and the receivers' windows of each segment; not the
    // outstanding data.
    {"diag", "Losses and limits: why a transfer was slow", diag_init, diag_read, diag_done,
     diag_usage, STEP_SENDER | STEP_STORE | STEP_ACKS | STEP_WINDOWS, nullptr},
    // Every counter of the long report.
    {"records", "Connection records (JSON Lines or CSV)", records_init, nullptr, records_done,
     records_usage, STEPS_ALL, records_done},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr},
};

#endif
