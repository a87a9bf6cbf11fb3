// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
#include "emulated.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace e2e {
namespace {

constexpr auto POLL_INTERVAL = std::chrono::milliseconds(2);
constexpr unsigned HEX_BASE = 16;
constexpr double OWN_CLOCK_START_MS = 2600;
constexpr double OWN_CLOCK_PASS_MS = 510;
constexpr double OWN_CLOCK_SPARE_MS = 6000;

// The rest after each pass: a 500 ms pause (a pass that read nothing), or
// the first pause after the pass's last data read (DATA1HIGH) with no
// register write between (a range move writes, and so does a read made
// again after a restart): the restart that follows it comes as late in
// the 500 ms as the next read allows, so its length is not fixed.
void mark_rests(Trace &events)
{
    bool data_read = false;
    for (TraceEvent &e : events) {
        if (e.name == "write" && e["bytes"] == "d7" && e["result"] == "ack") {
            data_read = true;
        } else if (e.name == "write" && e["bytes"].size() == 5) {
            data_read = false;
        } else if (e.name == "pause" && (data_read || e.number("ms") == 500)) {
            e.fields["rest"] = "1";
            data_read = false;
        }
    }
}

}  // namespace

std::string TraceEvent::operator[](const std::string &key) const
{
    const auto it = fields.find(key);
    return it == fields.end() ? "" : it->second;
}

double TraceEvent::number(const std::string &key) const
{
    const std::string text = (*this)[key];
    return text.empty() ? -1 : std::strtod(text.c_str(), nullptr);
}

std::string product_binary()
{
    const char *chosen = std::getenv("TSL2581_E2E_BINARY");
    return chosen != nullptr && *chosen != '\0' ? chosen : TSL2581_BINARY;
}

EmulatedRun::EmulatedRun(std::vector<std::string> settings, double time_scale)
{
    char pattern[] = "/tmp/tsl2581-e2e-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    directory = pattern;
    trace_path = directory + "/trace";
    options.args = {PI_EMU, product_binary()};
    options.env = {"PIEMU_TRACE=" + trace_path, "PIEMU_TIME_SCALE=" + std::to_string(time_scale)};
    own_clock = std::none_of(settings.begin(), settings.end(),
                             [](const std::string &s) { return s.rfind("PIEMU_CLOCK=", 0) == 0; }) ||
                std::find(settings.begin(), settings.end(), OWN_CLOCK) != settings.end();
    if (own_clock) {
        options.env.emplace_back(OWN_CLOCK);
    }
    // Given settings come last and win.
    options.env.insert(options.env.end(), settings.begin(), settings.end());
    sigint_set = std::any_of(settings.begin(), settings.end(),
                             [](const std::string &s) { return s.rfind("PIEMU_SIGINT_AT=", 0) == 0; });
}

EmulatedRun::~EmulatedRun()
{
    // E2E_KEEP_TRACES=DIR keeps each run's trace on the own clock, named
    // by its test, so that two trees' runs can be compared byte for byte
    // (docs/testing.md, "Comparing two trees").
    const char *keep = std::getenv("E2E_KEEP_TRACES");
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (keep != nullptr && *keep != '\0' && own_clock && test != nullptr) {
        static unsigned run_in_test = 0;
        static std::string last_test;
        std::string name = std::string(test->test_suite_name()) + "." + test->name();
        std::replace(name.begin(), name.end(), '/', '_');
        run_in_test = name == last_test ? run_in_test + 1 : 0;
        last_test = name;
        std::ifstream from(trace_path, std::ios::binary);
        std::ofstream to(std::string(keep) + "/" + name + "." + std::to_string(run_in_test) + ".trace",
                         std::ios::binary);
        to << from.rdbuf();
    }
    unlink(trace_path.c_str());
    rmdir(directory.c_str());
}

void expect_released_last(const Trace &trace, bool kernel, bool exited)
{
    ASSERT_GE(trace.size(), 3U);
    EXPECT_EQ(trace.back().name == "exit", exited) << trace.back().name;
    if (exited) {
        EXPECT_EQ(trace.back()["mapped"], "0");
    }
    const size_t release = exited ? trace.size() - 2 : trace.size() - 1;
    if (kernel) {
        EXPECT_EQ(trace[release].name, "i2c-close");
        return;
    }
    EXPECT_EQ(trace[release].name, "unmap");
    EXPECT_EQ(trace[release]["path"], "/dev/mem");
    EXPECT_EQ(trace[release - 1]["pin2"], "input");
    EXPECT_EQ(trace[release - 1]["pin3"], "input");
}

Trace EmulatedRun::trace() const { return read_trace(trace_path); }

Trace read_trace(const std::string &path)
{
    Trace events;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        TraceEvent event;
        words >> event.name;
        std::string word;
        while (words >> word) {
            const size_t eq = word.find('=');
            event.fields[word.substr(0, eq)] = eq == std::string::npos ? "" : word.substr(eq + 1);
        }
        events.push_back(event);
    }
    mark_rests(events);
    return events;
}

bool EmulatedRun::wait_for_events(bool (*match)(const TraceEvent &), size_t count, double timeout_s) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (std::chrono::steady_clock::now() < deadline) {
        size_t seen = 0;
        for (const TraceEvent &event : trace()) {
            seen += match(event) ? 1 : 0;
        }
        if (seen >= count) {
            return true;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    return false;
}

bool EmulatedRun::wait_for_passes(size_t count, double timeout_s) const
{
    return wait_for_events([](const TraceEvent &e) { return e.is_rest(); }, count, timeout_s);
}

test_support::ProcessResult run_passes(EmulatedRun &run, size_t passes)
{
    if (run.own_clock) {
        // Time enough for the start (2.5 s), the passes and a recovery or
        // two (a new initialisation takes 2.5 s): the tests count what
        // came, at least `passes`.
        if (!run.sigint_set) {
            run.options.env.push_back(sigint_at(OWN_CLOCK_START_MS + OWN_CLOCK_PASS_MS * static_cast<double>(passes) +
                                                OWN_CLOCK_SPARE_MS));
        }
        return run_to_end(run);
    }
    test_support::Process process(run.options);
    run.wait_for_passes(passes, TIMEOUT_S);
    process.send(SIGINT);
    return process.finish(TIMEOUT_S);
}

std::string sigint_at(double ms) { return "PIEMU_SIGINT_AT=" + std::to_string(ms); }

test_support::ProcessResult run_to_end(EmulatedRun &run) { return test_support::run(run.options, TIMEOUT_S); }

std::vector<uint32_t> lux_values(const std::string &out)
{
    std::vector<uint32_t> values;
    const std::string prefix = "lux = ";
    for (size_t at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at + 1)) {
        values.push_back(static_cast<uint32_t>(std::strtoul(out.c_str() + at + prefix.size(), nullptr, 10)));
    }
    return values;
}

std::string lux_lines(const std::vector<uint32_t> &values)
{
    std::string text;
    for (const uint32_t value : values) {
        text += "lux = " + std::to_string(value) + " \r\n";
    }
    return text;
}

std::string start_output(uint8_t id)
{
    char line[32];
    snprintf(line, sizeof line, "READ ID = 0x%02X\n\t", id & 0xF0);
    return std::string(SUCCESS_LINE) + line + INIT_LINE;
}

uint32_t reference_lux(uint16_t raw0, uint16_t raw1, uint8_t gain_index, uint16_t cycles)
{
    // Every range has 74 cycles or more, where a channel is held at 65535
    // before any per-cycle limit: 65535 is full, and the reading is off the
    // scale.
    (void)cycles;
    if (raw0 == 0xFFFF || raw1 == 0xFFFF) {
        return 0xFFFF;
    }
    // Scales with 16 fractional bits: 148 / cycles, then down by the gain.
    static const uint64_t GAINS[][2] = {{1, 1}, {8, 8}, {16, 16}, {107, 115}};
    const uint64_t scale = cycles == 148 ? 0x10000 : 0x940000 / cycles;
    const uint64_t ch0 = (raw0 * (scale / GAINS[gain_index][0])) >> 16;
    const uint64_t ch1 = (raw1 * (scale / GAINS[gain_index][1])) >> 16;
    const uint64_t ratio1 = ch0 == 0 ? 0 : (ch1 << 10) / ch0;
    const uint64_t ratio = (ratio1 + 1) >> 1;
    struct Band {
        uint64_t limit, b, m;
    };
    static const Band BANDS[] = {{154, 0x2148, 0x3D71}, {195, 0x2A37, 0x5B30}, {230, 0x18EF, 0x2DB9},
                                 {276, 0x0FDF, 0x199A}, {UINT64_MAX, 0, 0}};
    const Band *band = BANDS;
    while (ratio > band->limit) {
        ++band;
    }
    const uint64_t plus = ch0 * band->b;
    const uint64_t minus = ch1 * band->m;
    if (plus <= minus) {
        return 0;
    }
    const uint64_t lux = (plus - minus + 32768) >> 16;
    return lux > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(lux);
}

std::vector<PassReading> pass_readings(const Trace &trace)
{
    std::vector<PassReading> result;
    PassReading current;
    double wait_started = -1;
    uint8_t read_gain = 0;  // the setting of the pass's last read
    uint8_t read_timing = 0;
    bool read_in_pass = false;
    for (const TraceEvent &event : trace) {
        const std::string bytes = event["bytes"];
        const bool gain_write = event.name == "write" && bytes.size() == 5 && bytes.substr(0, 3) == "87:";
        const bool timing_write = event.name == "write" && bytes.size() == 5 && bytes.substr(0, 3) == "81:";
        if (gain_write) {
            current.gain = static_cast<uint8_t>(std::strtoul(bytes.c_str() + 3, nullptr, HEX_BASE));
        } else if (timing_write) {
            current.timing = static_cast<uint8_t>(std::strtoul(bytes.c_str() + 3, nullptr, HEX_BASE));
        }
        if ((gain_write || timing_write) && read_in_pass && wait_started < 0) {
            // A move: after a read of the pass. Its waits and polls, up to
            // the read at the new range, belong to it.
            current.before_move.push_back({read_gain, read_timing, current.ch0, current.ch1, current.lux});
            current.waits.push_back({0, -1, current.gain, current.timing});
            wait_started = event.number("t");
        } else if (event.name == "write" && bytes == "d4" && wait_started >= 0) {
            current.waits.back().to_read_ms = event.number("t") - wait_started;
            current.waits.back().gain = current.gain;
            current.waits.back().timing = current.timing;
            wait_started = -1;
        } else if (event.name == "pause" && wait_started >= 0 && !event.is_rest()) {
            current.waits.back().ms += event.number("ms");
        } else if (event.name == "light") {
            read_gain = current.gain;
            read_timing = current.timing;
            current.ch0 = static_cast<uint16_t>(event.number("ch0"));
            current.ch1 = static_cast<uint16_t>(event.number("ch1"));
            current.lux = event["mlux"].empty() ? -1 : event.number("mlux") / 1000;
        } else if (event.is_rest()) {
            result.push_back(current);
            current.waits.clear();
            current.before_move.clear();
            current.ch0 = current.ch1 = 0;
            current.lux = -1;
        }
        if (event.name == "light") {
            read_in_pass = true;
        } else if (event.is_rest()) {
            read_in_pass = false;
        }
    }
    if (read_in_pass) {
        result.push_back(current);  // the pass the stop followed, before its pause
    }
    return result;
}

std::vector<Trace> passes(const Trace &trace)
{
    std::vector<Trace> result;
    Trace current;
    bool reading = false;
    for (const TraceEvent &event : trace) {
        if (event.name == "write" && event["bytes"] == "d4") {
            reading = true;
        }
        if (reading && event.is_transfer()) {
            current.push_back(event);
        }
        if (reading && event.is_rest()) {
            result.push_back(current);
            current.clear();
        }
    }
    if (!current.empty()) {
        result.push_back(current);  // the pass the stop followed
    }
    return result;
}

uint8_t read_value(const Trace &pass, size_t read_index)
{
    const TraceEvent &command = pass.at(2 * read_index);
    const TraceEvent &read = pass.at(2 * read_index + 1);
    const std::string delivered = read["bytes"];
    const std::string &byte = delivered == "-" ? command["bytes"] : delivered;
    return static_cast<uint8_t>(std::strtoul(byte.c_str(), nullptr, HEX_BASE));
}

}  // namespace e2e
