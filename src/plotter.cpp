// Graph files in the line-oriented plot language: a seven-line header, one drawing command a
// line, and "go" when finished. x values are times ("%u.%04u", 0.1 ms resolution), y values
// unsigned 32-bit numbers.
#include "plotter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "graph_format.h"
#include "mfiles.h"
#include "output.h"
#include "settings.h"
#include "util.h"

namespace {

struct plotter_info {
    MFILE* pl_file;
    tcb* pl_tcb;
    char* pl_name;
};

plotter_info* pplotters = nullptr;
int plotter_ix = -1;
int max_plotters = 0;
const char* temp_color = nullptr;  // one pending slot for all plotters

char time_bufs[4][32];  // "%u.%04u" of any 32-bit values fits
unsigned time_ring = 0;

char letter_buf[9];

// The x value of a time, "%u.%04u": seconds, a point, and the microseconds / 100 (0.1 ms
// resolution, truncated), in the next buffer of the ring.
const char* xp_timestamp(timeval t)
{
    time_ring = (time_ring + 1) % 4;
    char* b = time_bufs[time_ring];
    char* e = PutDecimal(b, unsigned(t.tv_sec));
    *e++ = '.';
    e = PutDecimal(e, unsigned(t.tv_usec / 100), 4);
    *e = '\0';
    return b;
}

// One command line being built: the drawing commands format their few fields themselves,
// which costs far less than a formatted write per line.
struct cmd_line {
    char b[128];
    char* e = b;
    cmd_line& str(const char* s)
    {
        while (*s && e < b + sizeof b - 12)
            *e++ = *s++;
        return *this;
    }
    cmd_line& chr(char c)
    {
        *e++ = c;
        return *this;
    }
    cmd_line& u32(uint32_t v)
    {
        e = PutDecimal(e, v);
        return *this;
    }
    cmd_line& at(timeval t, uint32_t y) { return chr(' ').str(xp_timestamp(t)).chr(' ').u32(y); }
};

// The common writer of every command line: the line, the pending temporary colour if any,
// and the line feed, as one write to the graph's file.
void plotter_emit(PLOTTER pl, const char* text, size_t len)
{
    if (pl == NO_PLOTTER)
        return;  // a pending temporary colour stays pending
    if (pl > plotter_ix || pl < -1) {
        fprintf(stderr, "Illegal plotter: %d\n", pl);
        exit(255);
    }
    MFILE* f = pplotters[pl].pl_file;
    if (temp_color == nullptr && len < 255) {  // the usual line: one write
        char line[256];
        memcpy(line, text, len);
        line[len] = '\n';
        Mfwrite(f, line, len + 1);
        return;
    }
    Mfwrite(f, text, len);
    if (temp_color) {
        Mfwrite(f, " ", 1);
        Mfwrite(f, temp_color, strlen(temp_color));
        temp_color = nullptr;
    }
    Mfwrite(f, "\n", 1);
}

void plotter_emit(PLOTTER pl, const cmd_line& c) { plotter_emit(pl, c.b, size_t(c.e - c.b)); }

}  // namespace

void plot_reset()
{
    for (int pl = 0; pl <= plotter_ix; ++pl)
        free(pplotters[pl].pl_name);
    free(pplotters);
    pplotters = nullptr;
    plotter_ix = -1;
    max_plotters = 0;
    temp_color = nullptr;
}

void plot_init()
{
    max_plotters = INITIAL_PLOTTERS;
    pplotters = static_cast<plotter_info*>(MallocZ(sizeof(plotter_info) * size_t(max_plotters)));
}

const char* HostLetter(uint32_t ix)
{
    char* p = letter_buf + sizeof letter_buf - 1;
    *p = '\0';
    do {
        *--p = char('a' + ix % 26);
        ix /= 26;
    } while (ix != 0);
    return p;
}

PLOTTER new_plotter(tcb* ptcb, const char* title, const char* xlabel, const char* ylabel,
                    const char* suffix)
{
    PLOTTER pl = ++plotter_ix;
    if (pl >= max_plotters) {
        int newmax = max_plotters * 4;
        if (debug >= 1)
            fprintf(stderr, "plotter: making more space for %d total plotters\n", newmax);
        pplotters = static_cast<plotter_info*>(ReallocZ(pplotters,
                                                        sizeof(plotter_info) * size_t(max_plotters),
                                                        sizeof(plotter_info) * size_t(newmax)));
        max_plotters = newmax;
    }

    char name[64];
    graph_file_name(name, sizeof name, ptcb->host_letter, ptcb->reverse->host_letter, suffix);
    if (debug >= 1)
        fprintf(stderr, "Plotter %d file is '%s'\n", pl, name);

    MFILE* f = Mfopen(name, "w");
    Mfprintf(f, "timeval unsigned\n");
    Mfprintf(f, "title\n%s\n", title);
    Mfprintf(f, "xlabel\n%s\n", xlabel);
    Mfprintf(f, "ylabel\n%s\n", ylabel);

    plotter_info* pi = &pplotters[pl];
    pi->pl_file = f;
    pi->pl_tcb = ptcb;
    pi->pl_name = CopyText(name);
    return pl;
}

void plotter_done()
{
    for (int pl = 0; pl <= plotter_ix; ++pl) {
        plotter_info* pi = &pplotters[pl];
        if (pi->pl_file == nullptr)  // already finished (an interrupt during the finish)
            continue;
        MFILE* f = pi->pl_file;
        pi->pl_file = nullptr;
        if (!ignore_non_comp || ConnComplete(pi->pl_tcb->owner)) {
            Mfprintf(f, "go\n");
            Mfclose(f);
        } else {
            if (debug >= 1)
                fprintf(stderr, "Removing incomplete plot file '%s'\n", pi->pl_name);
            Mfclose(f);
            if (unlink(pi->pl_name) != 0)
                perror(pi->pl_name);
        }
    }
}

// The pending colour is one slot for all graphs: it goes on the next command line written to
// any graph, and a command on NO_PLOTTER leaves it pending. So the handle, which names the
// graph the caller means to draw on next, is not looked at. (Every caller sets a colour only for
// a graph that exists and draws on it next, so the colour lands where it was meant.)
void plotter_temp_color(PLOTTER /*pl: not looked at*/, const char* color)
{
    if (colorplot)
        temp_color = color;
}

void plotter_perm_color(PLOTTER pl, const char* color)
{
    if (colorplot)
        plotter_emit(pl, color, strlen(color));
}

void plotter_line(PLOTTER pl, timeval t1, uint32_t y1, timeval t2, uint32_t y2)
{
    if (pl != NO_PLOTTER)
        plotter_emit(pl, cmd_line().str("line").at(t1, y1).at(t2, y2));
}

void plotter_dline(PLOTTER pl, timeval t1, uint32_t y1, timeval t2, uint32_t y2)
{
    if (pl != NO_PLOTTER)
        plotter_emit(pl, cmd_line().str("dline").at(t1, y1).at(t2, y2));
}

void plotter_diamond(PLOTTER pl, timeval t, uint32_t y)
{
    if (pl != NO_PLOTTER)
        plotter_emit(pl, cmd_line().str("diamond").at(t, y));
}

void plotter_dot(PLOTTER pl, timeval t, uint32_t y)
{
    if (pl != NO_PLOTTER)
        plotter_emit(pl, cmd_line().str("dot").at(t, y));
}

void plotter_plus(PLOTTER pl, timeval t, uint32_t y)
{
    if (pl != NO_PLOTTER)
        plotter_emit(pl, cmd_line().str("plus").at(t, y));
}

void plotter_box(PLOTTER pl, timeval t, uint32_t y)
{
    if (pl != NO_PLOTTER)
        plotter_emit(pl, cmd_line().str("box").at(t, y));
}

void plotter_arrow(PLOTTER pl, timeval t, uint32_t y, char dir)
{
    if (pl != NO_PLOTTER)
        plotter_emit(pl, cmd_line().chr(dir).str("arrow").at(t, y));
}

void plotter_uarrow(PLOTTER pl, timeval t, uint32_t y) { plotter_arrow(pl, t, y, 'u'); }
void plotter_darrow(PLOTTER pl, timeval t, uint32_t y) { plotter_arrow(pl, t, y, 'd'); }
void plotter_rarrow(PLOTTER pl, timeval t, uint32_t y) { plotter_arrow(pl, t, y, 'r'); }
void plotter_larrow(PLOTTER pl, timeval t, uint32_t y) { plotter_arrow(pl, t, y, 'l'); }

void plotter_tick(PLOTTER pl, timeval t, uint32_t y, char dir)
{
    if (pl != NO_PLOTTER)
        plotter_emit(pl, cmd_line().chr(dir).str("tick").at(t, y));
}

void plotter_dtick(PLOTTER pl, timeval t, uint32_t y) { plotter_tick(pl, t, y, 'd'); }
void plotter_utick(PLOTTER pl, timeval t, uint32_t y) { plotter_tick(pl, t, y, 'u'); }
void plotter_ltick(PLOTTER pl, timeval t, uint32_t y) { plotter_tick(pl, t, y, 'l'); }
void plotter_rtick(PLOTTER pl, timeval t, uint32_t y) { plotter_tick(pl, t, y, 'r'); }
void plotter_htick(PLOTTER pl, timeval t, uint32_t y) { plotter_tick(pl, t, y, 'h'); }
void plotter_vtick(PLOTTER pl, timeval t, uint32_t y) { plotter_tick(pl, t, y, 'v'); }

void plotter_text(PLOTTER pl, timeval t, uint32_t y, const char* where, const char* str)
{
    if (pl == NO_PLOTTER)
        return;
    plotter_emit(pl, cmd_line().str(where).str("text").at(t, y));
    plotter_emit(pl, str, strlen(str));
}
