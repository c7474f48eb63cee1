// The throughput graph of one direction.
#ifndef SEGSCOPE_THRUPUT_H
#define SEGSCOPE_THRUPUT_H

#include "connection.h"

void DoThru(tcb* ptcb, int nbytes);

#endif
