// Throughput graph of one direction: a yellow dot per segment (rate since the previous one),
// a red line over groups of segments and a blue line over the whole connection so far.
#include "thruput.h"

#include <cstdio>

#include "graph_format.h"
#include "plotter.h"
#include "settings.h"
#include "util.h"

namespace {

// Microseconds from t1 to t2, with a zero span taken as 1000 so no rate divides by zero.
double span(timeval t1, timeval t2)
{
    double us = elapsed(t1, t2);
    return us == 0 ? 1000.0 : us;
}

}  // namespace

namespace {

// The first segment of the direction: the start of its first group, and its graph.
void start_graph(tcb* ptcb, int nbytes)
{
    ptcb->tput_start = ptcb->tput_prev_time = current_time;
    ptcb->tput_pkts = 1;
    ptcb->tput_bytes = nbytes;
    char title[2 * NAME_TEXT_MAX + 64];
    const graph_kind_info& k = graph_kinds[GRAPH_TPUT];
    graph_title(title, sizeof title, GRAPH_TPUT, sender_name(ptcb), receiver_name(ptcb));
    ptcb->tput_plotter = new_plotter(ptcb, title, k.xlabel, k.ylabel, k.suffix);
}

// The end of a group of segments: its rate (red) and the connection's rate so far (blue) as
// lines from the group's start, then a new group.
void end_group(tcb* ptcb, PLOTTER pl)
{
    double group = double(ptcb->tput_bytes) / (span(ptcb->tput_start, current_time) / 1e6);
    plotter_temp_color(pl, "red");
    plotter_line(pl, ptcb->tput_start, u32_trunc(ptcb->tput_avg_prev), current_time,
                 u32_trunc(group));
    ptcb->tput_avg_prev = double(u32_trunc(group));

    double whole =
        double(ptcb->data_bytes_sent) / (span(ptcb->owner->first_time, current_time) / 1e6);
    plotter_temp_color(pl, "blue");
    plotter_line(pl, ptcb->tput_start, u32_trunc(ptcb->tput_total_prev), current_time,
                 u32_trunc(whole));
    ptcb->tput_total_prev = double(u32_trunc(whole));

    ptcb->tput_start = current_time;
    ptcb->tput_pkts = 0;
    ptcb->tput_bytes = 0;
}

}  // namespace

void DoThru(tcb* ptcb, int nbytes)
{
    if (ptcb->tput_start.tv_sec == 0) {
        start_graph(ptcb, nbytes);
        return;
    }
    if (nbytes == 0)
        return;

    PLOTTER pl = ptcb->tput_plotter;
    if (ptcb->tput_pkts + 1 >= uint32_t(thru_interval))
        end_group(ptcb, pl);

    double inst = double(nbytes) / (span(ptcb->tput_prev_time, current_time) / 1e6);
    plotter_temp_color(pl, "yellow");
    plotter_dot(pl, current_time, u32_trunc(inst));

    ptcb->tput_prev_time = current_time;
    ++ptcb->tput_pkts;
    ptcb->tput_bytes = int32_t(uint32_t(ptcb->tput_bytes) + uint32_t(nbytes));  // wraps
}
