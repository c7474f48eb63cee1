// segscope: entry point, option parser, capture processing loop and module passes.
#include "segscope.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_formats.h"
#include "modules.h"
#include "version.h"

// ---------------------------------------------------------------------------
// Usage, version and settings.

static const char* const help_text[] = {
    "Output format options",
    "  -b      brief output format",
    "  -l      long output format",
    "  -r      print rtt statistics (slower for large files)",
    "  -W      report on estimated congestion window (not generally useful)",
    "Graphing options",
    "  -T      create throughput graph[s], (average over 10 segments, see -A)",
    "  -R      create rtt sample graph[s]",
    "  -S      create time sequence graph[s]",
    "  -G\t  create ALL 3 graphs",
    "Output format detail options",
    "  -D      print in decimal",
    "  -X      print in hexidecimal",
    "  -n      don't resolve host or service names (much faster)",
    "  -s      use short names (list \"picard.cs.example.edu\" as just \"picard\")",
    "Connection filtering options",
    "  -iN     ignore connection N (can use multiple times)",
    "  -oN     only connection N (can use multiple times)",
    "  -c      ignore non-complete connections (didn't see syn's and fin's)",
    "  -BN     first segment number to analyze (default 1)",
    "  -EN     last segment number to analyze (default last in file)",
    "  -6      read TCP over IPv6 too (skipped by default)",
    "Graphing detail options",
    "  -C      produce color plot[s]",
    "  -M      produce monochrome (b/w) plot[s]",
    "  -AN     Average N segments for throughput graphs, default is 10",
    "Misc options",
    "  -Z      dump raw rtt sample times to file[s]",
    "  -p      print individual packet contents (can be very long)",
    "  -t      'tick' off the packet numbers as a progress indication",
    "  -v      print version information and exit",
    "  -w      print warning message when packets are too short to process",
    "  -d      whistle while you work (enable debug, use -d -d for more output)",
    "  +[v]    reverse the setting of the -[v] flag (for booleans)",
};

void PrintUsage()
{
    fprintf(stderr, "usage: %s [args...]* dumpfile [more files]*\n", progname);
    for (const char* line : help_text)
        fprintf(stderr, "%s\n", line);
    ListFormats();
    ListModules();
    PrintVersion();
    exit(254);
}

void PrintVersion() { fprintf(stderr, "Version: %s\n", segscope_version); }

void ListFormats()
{
    fprintf(stderr, "Supported Input File Formats:\n");
    for (const supported_format* f = file_formats; f->format_name; ++f)
        fprintf(stderr, "\t%-15s  %s\n", f->format_name, f->format_descr);
}

void ListModules()
{
    fprintf(stderr, "Included Modules:\n");
    for (const module_row* m = modules; m->name; ++m) {
        fprintf(stderr, "\t%-15s  %s\n", m->name, m->descr);
        fprintf(stderr, "\tusage:\n");
        fflush(stderr);
        if (m->usage)
            m->usage();
    }
}

void DumpFlags()
{
    fprintf(stderr, "printbrief:       %d\n", printbrief);
    fprintf(stderr, "printtrunc:       %d\n", printtrunc);
    fprintf(stderr, "print_rtt:        %d\n", print_rtt);
    fprintf(stderr, "graph tsg:        %d\n", graph_tsg);
    fprintf(stderr, "graph rtt:        %d\n", graph_rtt);
    fprintf(stderr, "graph tput:       %d\n", graph_tput);
    fprintf(stderr, "plotem:           %s\n", colorplot ? "(color)" : "(b/w)");
    fprintf(stderr, "hex printing:     %d\n", hex);
    fprintf(stderr, "ignore_non_comp:  %d\n", ignore_non_comp);
    fprintf(stderr, "printem:          %d\n", printem);
    fprintf(stderr, "printticks:       %d\n", printticks);
    fprintf(stderr, "no names:         %d\n", nonames);
    fprintf(stderr, "use_short_names:  %d\n", use_short_names);
    fprintf(stderr, "show_rexmit:      %d\n", show_rexmit);
    fprintf(stderr, "show_zero_window: %d\n", show_zero_window);
    fprintf(stderr, "show_out_order:\t  %d\n", show_out_order);
    fprintf(stderr, "beginning pnum:   %lu\n", (unsigned long)beginpnum);
    fprintf(stderr, "ending pnum:      %lu\n", (unsigned long)endpnum);
    fprintf(stderr, "throughput intvl: %d\n", thru_interval);
    fprintf(stderr, "debug:            %d\n", debug);
    // Only with -6: without it the settings dump stays as it was.
    if (read_ipv6)
        fprintf(stderr, "read IPv6:        %d\n", read_ipv6);
}

// ---------------------------------------------------------------------------
// Option parser.

// Applies the letters of a "-" argument. A letter that takes a number reads it
// from the characters after the letter, and the rest of the argument is dropped.
static void ParseMinusArg(char* arg)
{
    for (char* p = arg + 1; *p; ++p) {
        switch (*p) {
        case 'A':
            thru_interval = AtoiClamped(p + 1);
            if (thru_interval < 1) {
                fprintf(stderr, "-A  must be > 1\n");
                PrintUsage();
            }
            return;
        case 'B': beginpnum = uint32_t(AtoiClamped(p + 1)); return;
        case 'E': endpnum = uint32_t(AtoiClamped(p + 1)); return;
        case 'i': IgnoreConn(AtoiClamped(p + 1)); return;
        case 'o': OnlyConn(AtoiClamped(p + 1)); return;
        case 'm': fprintf(stderr, "-m option is obsolete (no longer necessary)\n"); return;
        case '6': read_ipv6 = true; break;
        case 'C': colorplot = true; break;
        case 'D': hex = false; break;
        case 'G': graph_rtt = graph_tsg = graph_tput = true; break;
        case 'M': colorplot = false; break;
        case 'R': graph_rtt = true; break;
        case 'S': graph_tsg = true; break;
        case 'T': graph_tput = true; break;
        case 'W': print_cwin = true; break;
        case 'X': hex = true; break;
        case 'Z': dump_rtt = true; break;
        case 'b': printbrief = true; break;
        case 'c': ignore_non_comp = true; break;
        case 'd': ++debug; break;
        case 'l': printbrief = false; break;
        case 'n': nonames = true; break;
        case 'p': printem = true; break;
        case 'r': print_rtt = true; break;
        case 's': use_short_names = true; break;
        case 't': printticks = true; break;
        case 'v': PrintVersion(); exit(0);
        case 'w': printtrunc = true; break;
        default: fprintf(stderr, "option '%c' not understood\n", *p); PrintUsage();
        }
    }
}

static void ParsePlusArg(const char* arg)
{
    for (const char* p = arg + 1; *p; ++p) {
        switch (*p) {
        case 'C': colorplot = false; break;
        case 'D': hex = true; break;
        case 'M': colorplot = true; break;
        case 'R': graph_rtt = false; break;
        case 'S': graph_tsg = false; break;
        case 'T': graph_tput = false; break;
        case 'W': print_cwin = false; break;
        case 'X': hex = false; break;
        case 'Z': dump_rtt = false; break;
        case 'b': printbrief = false; break;
        case 'c': ignore_non_comp = false; break;
        case 'l': printbrief = true; break;
        case 'n': nonames = false; break;
        case 'p': printem = false; break;
        case 'r': print_rtt = false; break;
        case 's': use_short_names = false; break;
        case 't': printticks = false; break;
        case 'w': printtrunc = false; break;
        case '6': read_ipv6 = false; break;
        default: PrintUsage();
        }
    }
}

void ParseArgs(int& argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        char* arg = argv[i];
        if (arg == nullptr)  // claimed by a module
            continue;
        if (arg[0] == '-') {
            if (arg[1] == '\0')
                PrintUsage();
            ParseMinusArg(arg);
        } else if (arg[0] == '+') {
            if (arg[1] == '\0')
                PrintUsage();
            ParsePlusArg(arg);
        } else {
            filenames = argv + i;
            argc = argc - i;
            return;
        }
    }
    fprintf(stderr, "must specify at least one file name\n");
    PrintUsage();
}

// ---------------------------------------------------------------------------
// Modules.

// Some active module has a routine for every packet.
static bool module_reads = false;
// The active modules with a read routine, in the table's order: the per-packet loop walks only
// these.
static const module_row* module_readers[sizeof modules / sizeof modules[0]];
static int num_module_readers = 0;
// The one reader's routine when only one module reads packets and the calls are not traced
// (-dddd): called straight, without the walk.
static void (*sole_reader)(const u_char* pip, tcp_pair* ptp, const u_char* plast) = nullptr;
// Some module is active; the analysis steps whose results the active ones read.
static bool module_active = false;
static unsigned module_steps = 0;

void InitModules(int argc, char* argv[])
{
    for (module_row* m = modules; m->init; ++m) {
        if (debug)
            fprintf(stderr, "Initializing module \"%s\"\n", m->name);
        if (m->init(argc, argv)) {
            module_active = true;
            module_steps |= m->steps;
            if (debug)
                fprintf(stderr, "Module \"%s\" enabled\n", m->name);
        } else {
            if (debug)
                fprintf(stderr, "Module \"%s\" not active\n", m->name);
            m->read = nullptr;
            m->done = nullptr;
            m->interrupted = nullptr;
        }
        if (m->read) {
            module_reads = true;
            module_readers[num_module_readers++] = m;
        }
    }
}

// Once the options are read (-d comes after the modules' options are claimed).
static void ChooseSoleReader()
{
    sole_reader = num_module_readers == 1 && debug <= 3 ? module_readers[0]->read : nullptr;
}

void ModulesPerPacket(const u_char* pip, tcp_pair* ptp, const u_char* plast)
{
    if (!module_reads)
        return;
    if (sole_reader) {
        sole_reader(pip, ptp, plast);
        return;
    }
    for (int i = 0; i < num_module_readers; ++i) {
        const module_row* m = module_readers[i];
        if (debug > 3)
            fprintf(stderr, "Calling read routine for module \"%s\"\n", m->name);
        m->read(pip, ptp, plast);
    }
}

void FinishModules()
{
    for (module_row* m = modules; m->init; ++m) {
        if (m->done) {
            if (debug)
                fprintf(stderr, "Calling cleanup for module \"%s\"\n", m->name);
            m->done();
        }
    }
}

// On an interrupt, after the partial reports: the routines of the modules that write something
// then (their done routines are not called).
static void InterruptModules()
{
    for (module_row* m = modules; m->init; ++m) {
        if (m->interrupted) {
            if (debug)
                fprintf(stderr, "Calling interrupt routine for module \"%s\"\n", m->name);
            m->interrupted();
        }
    }
}

// ---------------------------------------------------------------------------
// Processing loop.

static bool saw_non_v4 = false;  // the first non-IPv4 packet was reported
static int non_ether_count = 0;  // packets of a physical type other than Ethernet

static void SetSigint(int how)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigprocmask(how, &set, nullptr);
}

// The handler of the interrupt signal. It runs in the middle of whatever the program does (a
// write to a stream among others), so it only records the signal; the processing loop acts
// on it at the next safe point (QuitNow).
void QuitSig(int sig) { quit_signal = sig; }

// The run's word on the TCP packets over IPv6 that it passed over for want of -6: once, at
// its end.
static void SaySkippedIPv6()
{
    if (ipv6_skipped > 0)
        fprintf(stderr, "segscope: skipped %d TCP packet(s) over IPv6 (use -6 to read them)\n",
                ipv6_skipped);
}

// The interrupt's work, done by the loop between packets: the partial results and status 1.
[[noreturn]] static void QuitNow()
{
    printf("%c\n\n", 7);
    printf("Terminating processing early on signal %d\n", int(quit_signal));
    printf("Partial result after processing %d packets:\n\n\n", pnum);
    plotter_done();
    trace_done();
    InterruptModules();
    SaySkippedIPv6();
    exit(1);
}

// The handler is installed when the run's first packet is read and stays for the rest of
// that file. Reads are restarted after it, and the savefile reader waits for data in a way
// that it interrupts (ReadInput), so a Ctrl-C takes effect at once, also while the input
// stalls.
static bool handler_installed = false;

static void InstallQuitSig()
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = QuitSig;
    sigemptyset(&sa.sa_mask);
    // A second interrupt, while the first waits for a safe point (a write to a pipe that
    // nobody reads, a slow name lookup), ends the run at once: the handler is for one.
    sa.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &sa, nullptr);
    handler_installed = true;
}

static bool TickDue(int n)
{
    if (n <= 99)
        return n % 10 == 0;
    if (n <= 999)
        return n % 100 == 0;
    if (n <= 9999)
        return n % 1000 == 0;
    return n % 10000 == 0;
}

// Files of the run that a format recognised, that none did, and that a reader could not read
// whole (capture_handle::unreadable).
static bool file_recognised = false;
static bool file_unknown = false;
static bool file_unreadable = false;
static const char* input_name = nullptr;  // the name of the file in hand, as given

// The reader of the file open as standard input: that of the first format whose test
// answers; null, after the message, for a file that no format recognises.
static pread_f* DetectFormat()
{
    for (const supported_format* f = file_formats; f->test_func; ++f) {
        if (debug)
            fprintf(stderr, "Checking for file format '%s' (%s)\n", f->format_name,
                    f->format_descr);
        rewind(stdin);
        if (pread_f* ppread = f->test_func()) {
            if (debug)
                fprintf(stderr, "File format is '%s' (%s)\n", f->format_name, f->format_descr);
            return ppread;
        }
        if (debug)
            fprintf(stderr, "File format is NOT '%s'\n", f->format_name);
    }
    fprintf(stderr, "Unknown input file format\n");
    ListFormats();
    return nullptr;
}

// The progress tick of the packet in hand, when one is due: the packet number and how far
// into the file the reader has got (its stream's position, less what the stream holds in its
// buffer).
static void Tick()
{
    if (TickDue(pnum)) {
        const capture_handle& c = capture_in_hand;
        long pos = c.position_op ? c.position_op(c.priv) : c.stream ? ftell(c.stream) : -1;
        unsigned long where = pos > 0 ? (unsigned long)pos : 0;
        unsigned long per = filesize / 100;
        // A file of fewer than 100 bytes (or a pipe) has no percentage.
        unsigned long pct = per ? where / per : 0;
        fprintf(stderr, "%d %lu%%\r", pnum, pct);
    }
    fflush(stderr);
}

// The IPv4 and link-type checks, with their warnings: false for a packet that is dropped. A
// packet of version 6 in a link header of type IPv6 has its own path (ProcessFile) with -6.
static bool PacketAccepted(const u_char* pip, int phystype)
{
    if (ip_version(pip) != 4) {
        if (!saw_non_v4) {
            fprintf(stderr, "Warning: saw at least one non-v4 IP packet (vers:%d)\n",
                    ip_version(pip));
            saw_non_v4 = true;
        }
        if (debug)
            fprintf(stderr, "Skipping packet %d, not an IPv4 packet (version:%d)\n", pnum,
                    ip_version(pip));
        return false;
    }
    if (phystype != PHYS_ETHER) {
        ++non_ether_count;
        if (non_ether_count == 5) {
            fprintf(stderr, "More non-ethernet packets skipped (last warning)\n");
            fprintf(stderr, "\nIf you'll send me a trace and offer to help, I can add support\n"
                            "for other packet types, I just don't have a place to test them\n\n");
        } else if (non_ether_count < 5) {
            fprintf(stderr, "Skipping packet %d, not an ethernet packet\n", pnum);
        }
        return false;
    }
    return true;
}

// After a packet: an interrupt recorded by the handler is acted on. Without the handler (from
// the second file on) an interrupt keeps its default action, let in at every thousandth
// packet only.
static void AfterPacket()
{
    if (quit_signal)
        QuitNow();
    if (!handler_installed && pnum % 1000 == 0) {
        SetSigint(SIG_UNBLOCK);
        SetSigint(SIG_BLOCK);
    }
}

// The end of a file: the interrupt's default action again.
static void EndOfFile()
{
    SetSigint(SIG_UNBLOCK);
    signal(SIGINT, SIG_DFL);
    handler_installed = false;
    if (quit_signal)  // arrived after the file's last packet
        QuitNow();
}

// The dump of a packet (-p), with the VLAN tags its reader took off. Apart from the loop, on
// which it would cost even when the dump is off.
[[gnu::noinline]] static void DumpPacket(int len, int tlen, const u_char* phys, int phystype,
                                         const u_char* pip, const u_char* plast,
                                         const tcp_segment* pseg)
{
    PrintPacketNumber(pnum);
    printpacket(len, tlen, phys, phystype, pip, plast, pseg, capture_in_hand.tags);
}

// A packet that passed the checks: its segment decoded once for the dump and the analysis, the
// dump, the analysis, the modules. One call of the decoding and of the analysis for each family,
// which the compiler can then inline here (the walk of a chain of IPv6 next headers is out of
// line).
static void AnalysePacket(int len, int tlen, const u_char* phys, int phystype, const u_char* pip,
                          const u_char* plast, bool v6)
{
    tcp_segment seg;
    bool tcp = true;
    // The readers hand back only packets of TCP over IPv6 whose chain of next headers leads to
    // TCP. IPv4 is the path the registers are kept for.
    if (v6) [[unlikely]]
        DecodeSegment6(pip, plast, &seg);
    else if ((tcp = ip_proto(pip) == IPPROTO_TCP_))
        DecodeSegment(pip, plast, &seg);
    if (printem)
        DumpPacket(len, tlen, phys, phystype, pip, plast, tcp ? &seg : nullptr);
    if (!tcp)
        return;
    ModulesPerPacket(pip, dotrace(seg), plast);
    AfterPacket();
}

// A packet of TCP over IPv6, to be read: version 6 in a link header of type IPv6, with -6.
static bool IsIPv6Packet(const u_char* phys, int phystype, const u_char* pip)
{
    return read_ipv6 && ip_version(pip) == 6 && phystype == PHYS_ETHER &&
           ether_type(phys) == ETHERTYPE_IPV6;
}

// A file that no format recognises is passed over: the run goes on with the next file. No
// packet of it was read, so the interrupt's state is that of the file before.
void ProcessFile()
{
    pread_f* ppread = DetectFormat();
    if (ppread == nullptr) {
        file_unknown = true;
        return;
    }
    file_recognised = true;
    for (;;) {
        int len, tlen, phystype;
        const u_char* phys;
        const u_char* pip;
        const u_char* plast;
        int got = ppread(&current_time, &len, &tlen, &phys, &phystype, &pip, &plast);
        if (quit_signal)
            QuitNow();
        if (got == 0)
            break;

        wrap_inc(pnum);
        if (pnum == 1)
            InstallQuitSig();
        if (printticks && !printem)
            Tick();
        if (uint32_t(pnum) < beginpnum)
            continue;
        if (uint32_t(pnum) > endpnum)
            break;
        bool v6 = ip_version(pip) != 4 && IsIPv6Packet(phys, phystype, pip);
        if (!v6 && !PacketAccepted(pip, phystype))
            continue;
        AnalysePacket(len, tlen, phys, phystype, pip, plast, v6);
    }
    // A file that the reader could not read whole: what was read before counts, the run goes
    // on with the next file, and fails at its end (a report of part of a file is no success).
    if (capture_in_hand.unreadable) {
        fprintf(stderr, "segscope: %s: %s\n", input_name ? input_name : "-",
                capture_in_hand.unreadable);
        file_unreadable = true;
    }
    EndOfFile();
}

// ---------------------------------------------------------------------------
// What the readers ask of the run (capture_services): descriptors and reads.

// A descriptor of standard input's file. This is the run's descriptor budget: when every
// descriptor is taken, a managed output file gives its own up (it is reopened at its next use).
static int DupInput()
{
    for (;;) {
        int fd = dup(fileno(stdin));
        if (fd >= 0 || errno != EMFILE || !Mfree_one())
            return fd;
    }
}

// A descriptor for the next input: freopen opens the new file before it closes the old one.
// Standard input may be closed (its slot is then free), or no managed file open.
static void ReserveDescriptor()
{
    int fd = DupInput();
    if (fd >= 0)
        close(fd);
}

// A read of the input that waits for data with ppoll, which an interrupt always ends (it is not
// restarted as reads are): so an interrupt takes effect also while a pipe has stopped sending.
// The read then fails with EINTR, and the processing loop acts on the interrupt.
static ssize_t ReadInput(int fd, char* buf, size_t size)
{
    sigset_t sigint, old;
    sigemptyset(&sigint);
    sigaddset(&sigint, SIGINT);
    for (;;) {
        // The interrupt is blocked from the test of quit_signal until ppoll waits with the
        // previous mask, so that one arriving in between is not missed.
        sigprocmask(SIG_BLOCK, &sigint, &old);
        if (quit_signal) {
            sigprocmask(SIG_SETMASK, &old, nullptr);
            errno = EINTR;
            return -1;
        }
        pollfd pfd{fd, POLLIN, 0};
        int ready = ppoll(&pfd, 1, nullptr, &old);
        int err = errno;
        sigprocmask(SIG_SETMASK, &old, nullptr);
        if (ready < 0) {
            if (err == EINTR)
                continue;
            errno = err;
            return -1;
        }
        ssize_t n = read(fd, buf, size);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

// The process's own settings: signals of writes that cannot be made, and descriptors.
static void SetUpProcess()
{
    // A reader that goes away is an error of the write, reported at the end, not a signal;
    // so is a file that reaches the file-size limit (the write fails with EFBIG).
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    // Graphs of many connections are open at once: use every descriptor the system allows, so
    // that the managed files seldom have to close and reopen them.
    rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max < 65536 ? rl.rlim_max : 65536;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
}

// The file as standard input, with its size; the previous file's descriptors go before it is
// opened.
static void OpenInput(const char* fname)
{
    ReleaseCapture();
    ReserveDescriptor();
    if (freopen(fname, "r", stdin) == nullptr) {
        int err = errno;
        perror(fname);
        exit(OpenFailureStatus(err));
    }
    // Large reads for the readers that read standard input themselves.
    static char stdin_buf[INPUT_BUF_SIZE];
    setvbuf(stdin, stdin_buf, _IOFBF, sizeof stdin_buf);
    struct stat st;
    if (fstat(fileno(stdin), &st) != 0) {
        perror("fstat");
        exit(1);
    }
    filesize = (unsigned long)st.st_size;
    if (debug)
        printf("Trace file size: %lu bytes\n", filesize);
}

// The end of the run: the graphs finished, the reports, the modules' results, and the status.
[[noreturn]] static void EndRun()
{
    // Without a file read there is nothing to report: the run ends as at its first unknown
    // file.
    if (file_unknown && !file_recognised)
        exit(1);
    plotter_done();
    trace_done();
    FinishModules();
    SaySkippedIPv6();
    // A report that did not reach its destination is a failure.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "segscope: error writing standard output: %s\n", strerror(errno));
        exit(255);
    }
    // A file that was not read, or not read whole, is a failure too, after the reports of
    // those that were.
    exit(output_lost ? 255 : file_unknown || file_unreadable ? 1 : 0);
}

int segscope_main(int argc, char* argv[])
{
    if (argc > 0 && argv[0])
        progname = argv[0];
    SetUpProcess();

    InitModules(argc, argv);
    ParseArgs(argc, argv);

    printf("%d args remaining, starting with '%s'\n", argc, filenames[0]);
    if (debug > 1)
        DumpFlags();
    printf("%s\n\n", segscope_version);

    trace_init();
    plot_init();
    PlanAnalysis(module_active, module_steps);
    ChooseSoleReader();

    capture_env = capture_services{DupInput, ReadInput};
    for (int i = 0; i < argc; ++i) {
        const char* fname = filenames[i];
        if (fname == nullptr)  // an argument a module claimed after the first file name
            continue;
        printf("Running file '%s'\n", fname);
        fflush(stdout);
        OpenInput(fname);
        input_name = fname;
        ProcessFile();
    }
    EndRun();
}

// ---------------------------------------------------------------------------
// The reset of a run.

// The module table as the program starts: InitModules clears the routines of a module that is
// not active.
static const auto modules_at_start = std::to_array(modules);

// The state of this unit: the processing loop's, the module passes' and the readers' services.
static void loop_reset()
{
    saw_non_v4 = false;
    non_ether_count = 0;
    handler_installed = false;
    file_recognised = file_unknown = file_unreadable = false;
    input_name = nullptr;
    module_reads = false;
    num_module_readers = 0;
    sole_reader = nullptr;
    module_active = false;
    module_steps = 0;
    for (size_t i = 0; i < modules_at_start.size(); ++i)
        modules[i] = modules_at_start[i];
    capture_env = capture_services{plain_dup_input, plain_read_input};
    filesize = 0;
    filenames = nullptr;
    quit_signal = 0;
}

// Every unit's reset, in this order: the capture in hand; the losses and limits module before
// the connection table (its state is in the records' room); the connection table before the
// store (its records give their ranges back to the store's pool) and the graphs before the
// managed files (which hold the graphs' files); the rest in any order. A unit with state of its
// own adds its reset here: tools/seams-check.sh finds every X_reset() declared in a header and
// fails when one is missing.
static void (*const unit_resets[])() = {
    capture_reset, diag_module_reset, conn_table_reset, trace_reset, rexmit_reset,
    brief_reset,   plot_reset,        Mreset,           names_reset, http_reset,
    records_reset, loop_reset,        run_state_reset,  print_reset,
};

void run_reset()
{
    for (void (*reset)() : unit_resets)
        reset();
}
