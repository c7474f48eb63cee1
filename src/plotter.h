// Graph files in the line-oriented plot language, and the letters of the endpoints.
#ifndef SEGSCOPE_PLOTTER_H
#define SEGSCOPE_PLOTTER_H

#include <sys/time.h>

#include <cstdint>

#include "connection.h"

void plot_init();
PLOTTER new_plotter(tcb* ptcb, const char* title, const char* xlabel, const char* ylabel,
                    const char* suffix);
void plotter_done();
// Forgets every graph (their files are the managed-file layer's, see Mreset), as before
// plot_init. For tests (run_reset).
void plot_reset();
const char* HostLetter(uint32_t ix);
// The colour of the next command line written, to whichever graph it goes (see plotter.cpp).
void plotter_temp_color(PLOTTER pl, const char* color);
void plotter_perm_color(PLOTTER pl, const char* color);
void plotter_line(PLOTTER pl, timeval t1, uint32_t y1, timeval t2, uint32_t y2);
void plotter_dline(PLOTTER pl, timeval t1, uint32_t y1, timeval t2, uint32_t y2);
void plotter_diamond(PLOTTER pl, timeval t, uint32_t y);
void plotter_dot(PLOTTER pl, timeval t, uint32_t y);
void plotter_plus(PLOTTER pl, timeval t, uint32_t y);
void plotter_box(PLOTTER pl, timeval t, uint32_t y);
void plotter_arrow(PLOTTER pl, timeval t, uint32_t y, char dir);
void plotter_uarrow(PLOTTER pl, timeval t, uint32_t y);
void plotter_darrow(PLOTTER pl, timeval t, uint32_t y);
void plotter_rarrow(PLOTTER pl, timeval t, uint32_t y);
void plotter_larrow(PLOTTER pl, timeval t, uint32_t y);
void plotter_tick(PLOTTER pl, timeval t, uint32_t y, char dir);
void plotter_dtick(PLOTTER pl, timeval t, uint32_t y);
void plotter_utick(PLOTTER pl, timeval t, uint32_t y);
void plotter_ltick(PLOTTER pl, timeval t, uint32_t y);
void plotter_rtick(PLOTTER pl, timeval t, uint32_t y);
void plotter_htick(PLOTTER pl, timeval t, uint32_t y);
void plotter_vtick(PLOTTER pl, timeval t, uint32_t y);
void plotter_text(PLOTTER pl, timeval t, uint32_t y, const char* where, const char* str);

#endif
