// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// tsl2581: prints the TSL2581's ID, initialises it, then prints the
// illuminance in whole lux every 500 ms until SIGINT stops it, moving the
// sensor to a less sensitive range when the light fills it and back when
// the light falls. The process around it (signals, watchdogs, output, the
// stop) is Process.cpp's; the pass, Meter.cpp's.
#include "DEV_Config.h"
#include "Meter.h"
#include "Process.h"

#include <cstdio>

int main(int argc, char *argv[])
{
    (void)argc;
    (void)argv;
    if (!Process_Start()) {
        return DEV_INIT_FAILED;
    }

    if (DEV_ModuleInit() == DEV_INIT_FAILED) {
        return DEV_INIT_FAILED;
    }
    Process_Printed(0);  // the set-up line, which DEV_ModuleInit printed
    Process_Stop_If_Requested();

    Meter meter(Process_For_Meter());
    const uint8_t id = meter.Identify();
    Process_Printed(printf("READ ID = 0x%02X\n\t", id));
    meter.Report_Identity();
    Process_Stop_If_Requested();
    Process_Printed(puts("---- i2c sensor init ----"));
    Process_Stop_If_Requested();

    for (;;) {
        const Pass_Result pass = meter.Pass();
        Process_Stop_If_Requested();
        if (pass.outcome == Pass_Outcome::reading) {
            Process_Printed(printf("lux = %d \r\n", static_cast<int>(pass.lux)));
        }
        Process_Stop_If_Requested();
        meter.Rest();
        Process_Stop_If_Requested();
    }
}
