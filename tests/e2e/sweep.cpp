// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
#include "sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace e2e {
namespace {

// Puts faults on chosen bus accesses of a run and judges how the program comes through them.
// accesses turns a trace into named accesses with their transfer numbers. place_faults makes a run
// without faults, finds the wanted names in it and writes the emulator's fault setting from their
// numbers. explore then runs a scenario with that setting and checks the exit, the output, the
// release of the bus, the lux values and the recovery. The numbers carry over from one run to the
// other because both are on the emulator's own clock, with the same settings.
constexpr unsigned HEX_BASE = 16;
// The low five bits of a command byte are the register: 0xd7 gives 0x17, DATA1HIGH. A two-byte
// write with a SPECIAL bit set in its first byte is not listed as a register write.
constexpr uint8_t REGISTER_MASK = 0x1F;
constexpr uint8_t SPECIAL = 0x60;
constexpr uint8_t CONTROL = 0x00, TIMING = 0x01, INTERRUPT = 0x02, ANALOG = 0x07, ID = 0x12;
constexpr uint8_t DATA0LOW = 0x14, DATA1HIGH = 0x17;
constexpr uint8_t ADC_OFF = 0x01, ADC_ON = 0x03;
// The passes without a reading that explore allows for each fault; two faults allow six.
constexpr size_t RECOVERY_PASSES = 3;

const char *register_name(uint8_t reg)
{
    static const std::map<uint8_t, const char *> NAMES = {
        {0x00, "CONTROL"}, {0x01, "TIMING"},    {0x02, "INTERRUPT"}, {0x03, "THLLOW"},    {0x04, "THLHIGH"},
        {0x05, "THHLOW"},  {0x06, "THHHIGH"},   {0x07, "ANALOG"},    {0x12, "ID"},        {0x14, "DATA0LOW"},
        {0x15, "DATA0HIGH"}, {0x16, "DATA1LOW"}, {0x17, "DATA1HIGH"}};
    const auto it = NAMES.find(reg);
    return it == NAMES.end() ? "register" : it->second;
}

std::vector<uint8_t> bytes_of(const TraceEvent &e)
{
    std::vector<uint8_t> bytes;
    const std::string text = e["bytes"];
    // Each byte is two hex digits and a separator, hence the step of 3: 87:02 gives 0x87 and 0x02.
    // A lone dash or a missing field gives no bytes.
    for (size_t at = 0; at < text.size() && text != "-"; at += 3) {
        bytes.push_back(static_cast<uint8_t>(std::strtoul(text.substr(at, 2).c_str(), nullptr, HEX_BASE)));
    }
    return bytes;
}

std::string range_name(uint8_t gain, uint8_t timing)
{
    static const char *const GAINS[] = {"1x", "8x", "16x", "111x"};
    return std::string(GAINS[gain & 3]) + " " + std::to_string(cycles_of(timing)) + " cycles";
}

// Whether a steady light is beyond the sensor's top: channel 0 full at 1x
// and 74 cycles, the least sensitive range.
bool beyond_the_top(double lux, double ir) { return std::round(lux / (0.130 - 0.240 * ir) * 74 / 148) >= 65535; }

// The lux formula's rounding at the coarsest scale, as the fault table's.
double tolerance(double lux) { return (0.130 + 0.240) * (1 + 2.0 / 2) + 0.5 + 1e-4 * lux; }

}  // namespace

std::string Access::name() const
{
    // The result is a key as well as a text: place_faults compares it whole with the wanted name,
    // so a change of wording here breaks the names that callers hold. An example is "the CONTROL
    // write (ADC on) of the ADC restart in pass 2". The plain roles, write and data, are left out
    // of it.
    std::string text = std::string("the ") + register_name(reg) + (write ? " write" : " read");
    if (role != "write" && role != "data") {
        text += " (" + role + ")";
    } else if (write && reg == CONTROL) {
        text += value == ADC_ON ? " (ADC on)" : " (ADC off)";
    }
    return text + " of the " + step + " in pass " + std::to_string(pass);
}

std::vector<Access> accesses(const Trace &trace)
{
    std::vector<Access> result;
    size_t pass = 0;
    std::string step = "start";
    bool polled = false;      // a CONTROL read since the last ADC start
    bool data_read = false;   // a data read since the last ADC start
    // The acknowledged one-byte write that the next read belongs to. A failed transfer, a longer
    // write or the read itself clears it, so a read without its command is not listed. It points
    // into trace, which must not change during the loop.
    const TraceEvent *command = nullptr;
    for (size_t i = 0; i < trace.size(); ++i) {
        const TraceEvent &e = trace[i];
        if (e.is_rest()) {
            ++pass;
            continue;
        }
        if (!e.is_transfer()) {
            continue;  // the emulator's own lines (the sensor's light) may come between a command and its read
        }
        if (e["result"] != "ack") {
            command = nullptr;
            continue;
        }
        const std::vector<uint8_t> bytes = bytes_of(e);
        if (e.name == "read") {
            if (command == nullptr) {
                continue;
            }
            Access a;
            // An access is numbered by its command; the read transfer is the next number, which
            // the + 1 in fault_setting relies on.
            a.first = static_cast<uint64_t>(command->number("n"));
            a.reg = bytes_of(*command)[0] & REGISTER_MASK;
            a.pass = pass;
            if (a.reg == ID) {
                step = "identification";
                a.role = "data";
            } else if (a.reg == CONTROL) {
                // After an ADC start the first CONTROL read is the early poll and later ones are
                // polls, until DATA1HIGH has been read; from then on a CONTROL read is a
                // confirmation. The next ADC start resets both flags.
                a.role = data_read ? "confirmation" : polled ? "poll" : "early poll";
                polled = true;
            } else if (a.reg >= DATA0LOW && a.reg <= DATA1HIGH) {
                a.role = "data";
                data_read = a.reg == DATA1HIGH || data_read;
            } else {
                a.role = "read back";
            }
            a.step = step;
            result.push_back(a);
            command = nullptr;
            continue;
        }
        if (bytes.size() == 1) {
            command = &e;
            continue;
        }
        command = nullptr;
        if (bytes.size() != 2 || (bytes[0] & SPECIAL) != 0) {
            continue;
        }
        Access a;
        a.first = static_cast<uint64_t>(e.number("n"));
        a.write = true;
        a.reg = bytes[0] & REGISTER_MASK;
        a.value = bytes[1];
        a.role = "write";
        a.pass = pass;
        if (a.reg == CONTROL && a.value == ADC_OFF) {
            // What the writes up to the ADC start make of it.
            uint8_t gain = 0;
            uint8_t timing = 0;
            bool init = false;
            bool setting = false;
            // The step is known only from what follows, so this looks ahead to the next CONTROL
            // write. ADC off, ANALOG 00, TIMING b6, ADC on is a range move to 1x 74 cycles (256 -
            // 182); with INTERRUPT among the writes it is an initialisation, and with none between
            // it is an ADC restart. The ADC-off write itself already carries the new step.
            for (size_t j = i + 1; j < trace.size(); ++j) {
                const TraceEvent &next = trace[j];
                if (next.name != "write") {
                    continue;
                }
                const std::vector<uint8_t> b = bytes_of(next);
                if (b.size() != 2) {
                    continue;
                }
                const uint8_t reg = b[0] & REGISTER_MASK;
                if (reg == CONTROL) {
                    break;
                }
                setting = true;
                init = init || reg == INTERRUPT;
                gain = reg == ANALOG ? b[1] : gain;
                timing = reg == TIMING ? b[1] : timing;
            }
            step = init ? "initialisation" : setting ? "range move to " + range_name(gain, timing) : "ADC restart";
        }
        if (a.reg == CONTROL && a.value == ADC_ON) {
            polled = false;
            data_read = false;
        }
        a.step = step;
        result.push_back(a);
    }
    return result;
}

const char *kind_name(FaultKind kind)
{
    switch (kind) {
    case FaultKind::cut:
        return "cut before";
    case FaultKind::nack:
        return "lost acknowledgement of";
    case FaultKind::nack_twice:
        return "loss (both tries) of";
    case FaultKind::nodata:
        return "no data from";
    case FaultKind::gone_1:
        return "sensor gone for 1 transfer from";
    case FaultKind::gone_10:
        return "sensor gone for 10 transfers from";
    case FaultKind::gone_100:
        return "sensor gone for 100 transfers from";
    case FaultKind::hang:
        return "hang of";
    case FaultKind::nodata_twice:
        return "no data (both tries) from";
    case FaultKind::clock_timeout_twice:
        return "clock-stretch timeout (both tries) of";
    case FaultKind::hang_read:
        return "hang of the read transfer of";
    }
    return "?";
}

uint64_t fault_last(FaultKind kind, const Access &a)
{
    // With the command at transfer 120, its read is 121, and a second try is 122 and 123. So
    // nodata ends at 121, nodata_twice at 123 and gone_10 at 129. explore looks for this number to
    // learn in which pass the fault was over.
    switch (kind) {
    case FaultKind::nack_twice:
    case FaultKind::nodata:
        return a.first + 1;
    case FaultKind::nodata_twice:
    case FaultKind::clock_timeout_twice:
        return a.first + 3;  // the retry's read transfer
    case FaultKind::hang_read:
        return a.first + 1;
    case FaultKind::gone_10:
        return a.first + 9;
    case FaultKind::gone_100:
        return a.first + 99;
    default:
        return a.first;
    }
}

std::string fault_setting(FaultKind kind, const Access &a)
{
    const std::string n = std::to_string(a.first);
    switch (kind) {
    case FaultKind::cut:
        return "cut:" + n;
    case FaultKind::nack:
        return "nack:" + n;
    case FaultKind::nack_twice:
        // The access is made once more at once: its command is the next transfer.
        return "nack:" + n + ",nack:" + std::to_string(a.first + 1);
    case FaultKind::nodata:
        // An empty setting means that the kind does not apply: a register write has no read
        // transfer to fail.
        return a.write ? "" : "nodata:" + std::to_string(a.first + 1);
    case FaultKind::gone_1:
    case FaultKind::gone_10:
    case FaultKind::gone_100:
        return "gone:" + n + "-" + std::to_string(fault_last(kind, a));
    case FaultKind::hang:
        return "hang:" + n;
    case FaultKind::nodata_twice:
        return a.write ? "" : "nodata:" + std::to_string(a.first + 1) + ",nodata:" + std::to_string(a.first + 3);
    case FaultKind::clock_timeout_twice:
        return a.write ? "" : "clkt:" + std::to_string(a.first + 1) + ",clkt:" + std::to_string(a.first + 3);
    case FaultKind::hang_read:
        return a.write ? "" : "hang:" + std::to_string(a.first + 1);
    }
    return "";
}

Placement place_faults(const std::vector<PlacedFault> &faults, const std::vector<std::string> &settings,
                       size_t passes)
{
    Placement placement;
    if (faults.empty()) {
        return placement;
    }
    std::vector<std::string> own = settings;
    // Transfer numbers fit another run only if both go alike up to the fault, which real time
    // cannot promise. Without the scaled setting EmulatedRun takes its own clock.
    own.erase(std::remove(own.begin(), own.end(), std::string(SCALED_CLOCK)), own.end());
    EmulatedRun clean(own);
    (void)run_passes(clean, passes);
    const std::vector<Access> all = accesses(clean.trace());
    for (const PlacedFault &fault : faults) {
        // The first access of that name wins. A name that is not found fails the test, but the
        // other faults are still placed.
        const auto found =
            std::find_if(all.begin(), all.end(), [&fault](const Access &a) { return a.name() == fault.access; });
        if (found == all.end()) {
            ADD_FAILURE() << "no access named \"" << fault.access << "\" in the run without faults";
            continue;
        }
        placement.setting += (placement.setting.empty() ? "" : ",") + fault_setting(fault.kind, *found);
        // 0 stands for no fault placed yet, so it must not take part in the minimum.
        placement.first = placement.first == 0 ? found->first : std::min(placement.first, found->first);
        placement.last = std::max(placement.last, fault_last(fault.kind, *found));
    }
    return placement;
}

// In the curve, 100 lux is below the top of 16x 148 (287), 1000 lux fits 1x 148 (4,587) but not
// 16x, and 6000 lux fits 1x 74 alone (9,175). That is what forces the moves.
std::vector<Scenario> scenarios()
{
    // The light steps that make every range move the meter has: 16x 148 ->
    // 1x 74 (16x full), 1x 74 -> 1x 148, 1x 148 -> 1x 74 (1x 148 full), 1x
    // 74 -> 16x 148, 16x 148 -> 1x 74 again, 1x 148 -> 16x 148, each
    // light held for three passes. At the infrared share 0.25 the tops are
    // some 287, 4,587 and 9,175 lux.
    const std::string moves = "curve:0/100,3/100,3.001/6000,4.5/6000,4.501/1000,6/1000,6.001/6000,7.5/6000,"
                              "7.501/100,9/100,9.001/1000,10.5/1000,10.501/100,14/100";
    // The last value repeats the infrared share given in the level settings, because explore needs
    // it to tell which light is beyond the top; the two have to agree.
    return {
        {"range_moves", {"PIEMU_SCENARIO=" + moves}, 14000, 0.25},
        {"steady_16x", {"PIEMU_SCENARIO=level:100,0.25"}, 6000, 0.25},
        {"darkness", {"PIEMU_SCENARIO=level:0,0.25"}, 6000, 0.25},
        {"beyond_the_top", {"PIEMU_SCENARIO=level:30000,0.25"}, 6000, 0.25},
        {"foreign_chip_then_the_sensor", {"PIEMU_SENSOR_ID=0x53", "PIEMU_SENSOR_ID_LATER=0x90@3000",
                                          "PIEMU_SCENARIO=level:100,0.25"}, 9000, 0.25},
        {"left_on_by_an_earlier_run", {"PIEMU_SENSOR_LEFT_ON=24500/2450,2,0x6c", "PIEMU_SCENARIO=level:300,0.25"},
         6000, 0.25},
    };
}

size_t first_reading_pass(const Trace &trace)
{
    // Counts the rests before the first output line. SIZE_MAX means no reading at all, and explore
    // then leaves out the recovery check.
    size_t pass = 0;
    for (const TraceEvent &e : trace) {
        if (e.is_rest()) {
            ++pass;
        } else if (e.name == "output") {
            return pass;
        }
    }
    return SIZE_MAX;
}

Outcome explore(const Scenario &scenario, bool kernel, const std::string &faults, uint64_t last_transfer,
                size_t first_reading, bool hang, size_t fault_count)
{
    std::vector<std::string> settings = scenario.settings;
    settings.emplace_back("PIEMU_CLOCK=own");
    settings.push_back("PIEMU_SIGINT_AT=" + std::to_string(scenario.stop_ms));
    if (kernel) {
        settings.emplace_back("PIEMU_KERNEL_I2C=1");
    }
    if (!faults.empty()) {
        settings.push_back("PIEMU_FAULTS=" + faults);
    }
    Outcome o;
    {
        // The inner block ends the run, and with it the trace's directory, once the trace has been
        // read into the outcome.
        EmulatedRun run(settings);
        o.result = test_support::run(run.options, TIMEOUT_S);
        o.trace = run.trace();
    }
    const test_support::ProcessResult &r = o.result;
    auto wrong = [&o](const std::string &what) { o.wrong.push_back(what); };
    if (!r.exited) {
        wrong("ended by signal " + std::to_string(r.signal));
        return o;
    }
    // The end: a transfer that hangs on the library's path ends the
    // program by design, with status 1 and no stop line, wherever it comes
    // (the start's lines may be cut short then), unless the stop was
    // requested first (then the watchdog's stop: the stop line, status 0);
    // everything else is a stop on request.
    bool hung = false;
    for (const TraceEvent &e : o.trace) {
        hung = hung || e.name == "hang";
    }
    // All four must hold: a hang was placed, the trace shows it, the run is on the library's path,
    // and the status is not 0. Another nonzero status than 1 is still reported below.
    const bool ends_by_design = hang && hung && !kernel && r.status != 0;
    const std::string prefix = SUCCESS_LINE;
    std::string rest = r.out.substr(0, std::min(r.out.size(), prefix.size())) == prefix ? r.out.substr(prefix.size()) : "";
    const bool whole_start = rest.rfind("READ ID = 0x", 0) == 0 && rest.find(INIT_LINE) != std::string::npos;
    if (whole_start) {
        rest = rest.substr(rest.find(INIT_LINE) + std::string(INIT_LINE).size());
    } else if (ends_by_design && (r.out == prefix || (rest.size() == 15 && rest.rfind("READ ID = 0x", 0) == 0))) {
        // Fifteen characters are "READ ID = 0x", two digits and the newline, so the program ended
        // before the tab and the init line.
        rest = "";  // ended in the start: nothing after it to check
    } else {
        std::string shown;
        for (const char c : r.out.substr(0, 60)) {
            shown += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
        }
        wrong("the start is not the set-up, ID and init lines (status " + std::to_string(r.status) + ": \"" + shown +
              "\")");
    }
    const std::vector<uint32_t> printed = lux_values(rest);
    o.readings = printed.size();
    const std::string ending = ends_by_design ? "" : STOP_LINE;
    // The values are printed again in the expected form and compared with the whole text, so a
    // stray character, a cut line or a missing stop line shows up here.
    if (rest != lux_lines(printed) + ending) {
        wrong("the output between the start and the end is not lux lines alone");
    }
    if (r.status != (ends_by_design ? 1 : 0)) {
        wrong("status " + std::to_string(r.status));
    }
    bool released = false;
    for (const TraceEvent &e : o.trace) {
        released = released || e.name == (kernel ? "i2c-close" : "unmap");
    }
    if (!released) {
        wrong("the bus was not released");
    }

    // Every lux line against the light behind the pass's last reads (a
    // range move's pass may print the read before the move).
    std::vector<double> lights;  // of the pass so far: -1 for counts of no light of this run
    std::vector<bool> printing;  // by pass
    // One entry exists from the start and each rest adds another, so size() - 1 is the current
    // pass, counted from 0 as in accesses and first_reading_pass.
    printing.push_back(false);
    // The pass in which the fault's last transfer came; a fault that had
    // not passed when the run ended leaves nothing to count.
    size_t fault_pass = SIZE_MAX;
    for (const TraceEvent &e : o.trace) {
        if (e.is_transfer() && last_transfer != 0 && static_cast<uint64_t>(e.number("n")) == last_transfer) {
            fault_pass = printing.size() - 1;
        }
        if (e.is_rest()) {
            printing.push_back(false);
            lights.clear();
        } else if (e.name == "light") {
            lights.push_back(e["mlux"].empty() ? -1 : e.number("mlux") / 1000);
        } else if (e.name == "output") {
            printing.back() = true;
            const double lux = e.number("lux");
            bool matches = false;
            // Looks at the last two lights of the pass, or at fewer if there are not two. With
            // none the loop does not run, and the line is reported as wrong.
            for (size_t k = lights.size() > 2 ? lights.size() - 2 : 0; k < lights.size(); ++k) {
                const double light = lights[k];
                // At 100 lux the tolerance is 0.74 + 0.5 + 0.01, so 99 and 101 pass and 98 does
                // not. At 30000 lux and a share of 0.25 the value must be exactly 65535. A light
                // of -1 matches nothing.
                matches = matches || (light >= 0 && (beyond_the_top(light, scenario.ir)
                                                          ? lux == 65535
                                                          : std::abs(lux - light) <= tolerance(light)));
            }
            if (!matches) {
                char line[160];
                std::snprintf(line, sizeof line, "lux = %.0f in pass %zu, where the light was %s", lux,
                              printing.size() - 1,
                              lights.empty() ? "not read" : std::to_string(lights.back()).c_str());
                wrong(line);
            }
        }
    }
    // A reading again within 3 passes of the fault's pass, where the run
    // lasts that long (and but for the foreign chip's first passes).
    if (!ends_by_design && fault_pass != SIZE_MAX && first_reading != SIZE_MAX) {
        // Passes before the first possible reading are not held against the fault: if that reading
        // is in pass 6 and the fault was over in pass 1, counting starts after pass 5.
        fault_pass = std::max(fault_pass, first_reading > 0 ? first_reading - 1 : 0);
        size_t gap = 0;
        // With the fault in pass 4, passes 5 and 6 silent and a line in pass 7, gap is 2. The last
        // pass is left out because the stop may have cut it short. If the run ends early, the gap
        // covers just the passes that came, so a short run may not reach the limit.
        for (size_t p = fault_pass + 1; p + 1 < printing.size(); ++p) {
            if (printing[p]) {
                break;
            }
            ++gap;
        }
        o.worst_recovery = gap;
        if (gap > RECOVERY_PASSES * fault_count) {
            wrong("no reading for " + std::to_string(gap) + " passes after the fault's pass " +
                  std::to_string(fault_pass));
        }
    }
    return o;
}

}  // namespace e2e
