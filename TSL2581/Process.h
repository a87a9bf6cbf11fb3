// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The process around the meter (Process.cpp): started first, then told of
// each print, and asked between steps whether a stop was requested, where
// it stops the program (the bus released, the stop line, status 0). A
// failed print, or a bus that stands still, stops it too, with one line
// on standard error and status 1.
#ifndef TSL2581_PROCESS_H
#define TSL2581_PROCESS_H

#include "Meter.h"

// SIGINT's handler and the watchdogs installed, descriptors 0 to 2 taken,
// standard output line-buffered. False where a descriptor could not be
// taken.
bool Process_Start();
// After each print, with printf's or puts' result: a failed one stops the
// program.
void Process_Printed(int printed);
// Stops the program where a stop was requested; returns otherwise.
void Process_Stop_If_Requested();
// The process as the meter sees it.
const Meter_Process &Process_For_Meter();

#endif
