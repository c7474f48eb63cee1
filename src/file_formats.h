// The capture formats, in the order in which they are tried.
#ifndef SEGSCOPE_FILE_FORMATS_H
#define SEGSCOPE_FILE_FORMATS_H

#include "segscope.h"
#include "tcpdump.h"

struct supported_format {
    pread_f* (*test_func)();  // the format's reader, or nullptr when the file is not of it
    const char* format_name;
    const char* format_descr;
};

// Ended by a row of nulls.
inline constexpr supported_format file_formats[] = {
    {is_tcpdump, "tcpdump", "tcpdump -- Public domain program from LBL"},
    {is_snoop, "snoop", "Sun Snoop -- Distributed with Solaris"},
    {is_EP, "etherpeek", "etherpeek -- Mac sniffer program"},
    {is_netm, "netmetrix", "Net Metrix -- Commercial program from HP"},
    {nullptr, nullptr, nullptr},
};

#endif
