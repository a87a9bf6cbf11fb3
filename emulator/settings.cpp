// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
#include "settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>

namespace piemu {
namespace {

// Turns the PIEMU_* environment variables into one Settings value and holds the table of emulated
// boards. parse_settings fills a local copy, handing related groups of variables to helpers that
// take the same lookup function and write into their own part of it. A variable that is not set
// leaves the default in place. The first value that is not understood ends the parse, with false
// returned and a message in `error`. The order matters in one place: the board must be chosen
// before parse_clock, which takes the default core clock from the board's row.
constexpr double TIME_SCALE_MIN = 1e-4;
constexpr double TIME_SCALE_MAX = 1e3;
// The bound keeps the later conversion to nanoseconds within 64 bits: 1e12 ms times 1e6 is 1e18,
// and a uint64_t holds about 1.8e19.
constexpr double EMULATED_MS_MAX = 1e12;
constexpr double NS_PER_MS_SETTING = 1e6;
constexpr unsigned long BYTE_MAX = 0xFF;
// The error message for PIEMU_OSCILLATOR spells these two bounds out as text, so a change here
// needs the same change there. The other ranges with a message of their own work the same way.
constexpr double OSCILLATOR_MIN = 0.5;
constexpr double OSCILLATOR_MAX = 2;
// i2c-dev's minor numbers in the kernels of Debian 12 and 13 go far
// higher; 255 is plenty for a board.
constexpr unsigned long I2C_BUS_MAX = 255;
constexpr unsigned long I2C_HZ_MIN = 1000;
constexpr unsigned long I2C_HZ_MAX = 3400000;  // high-speed mode
// Core clocks the emulated VPU may run at: from far below any default to
// above any overclock.
constexpr unsigned long CORE_HZ_MIN = 1000000;
// Must stay below 4294967295, since parse_clock narrows the checked value to uint32_t.
constexpr unsigned long CORE_HZ_MAX = 2000000000;
constexpr uint32_t MHZ = 1000000;
// A kernel driver's name: what the driver link's last part can be.
constexpr size_t DRIVER_NAME_MAX = 31;

using namespace std::string_view_literals;

// The compatible and model strings of the Linux kernel's device trees
// (bcm2835-rpi-b, bcm2836-rpi-2-b, bcm2837-rpi-3-b, bcm2711-rpi-4-b,
// bcm2712-rpi-5-b, bcm2835-rpi-zero), and the first cells of their
// soc/ranges: bus address 0x7e000000 maps to the peripheral base; the Pi 4
// has a 64-bit parent address. The Pi 5 names its bus node soc@107c000000:
// no soc/ranges. The core clocks are config.txt's core_freq defaults.
const BoardLayout LAYOUTS[] = {
    {"pi1", "raspberrypi,model-b\0brcm,bcm2835\0"sv, "Raspberry Pi Model B\0"sv, 0x20000000,
     {0x7e000000, 0x20000000, 0x02000000}, 3, 250 * MHZ},
    {"pi2", "raspberrypi,2-model-b\0brcm,bcm2836\0"sv, "Raspberry Pi 2 Model B\0"sv, 0x3F000000,
     {0x7e000000, 0x3f000000, 0x01000000, 0x40000000, 0x40000000, 0x00001000}, 6, 250 * MHZ},
    {"pi3", "raspberrypi,3-model-b\0brcm,bcm2837\0"sv, "Raspberry Pi 3 Model B\0"sv, 0x3F000000,
     {0x7e000000, 0x3f000000, 0x01000000, 0x40000000, 0x40000000, 0x00001000}, 6, 400 * MHZ},
    {"pi4", "raspberrypi,4-model-b\0brcm,bcm2711\0"sv, "Raspberry Pi 4 Model B\0"sv, 0xFE000000,
     {0x7e000000, 0x00000000, 0xfe000000, 0x01800000, 0x7c000000, 0x00000000, 0xfc000000, 0x02000000}, 8,
     500 * MHZ},
    {"pi5", "raspberrypi,5-model-b\0brcm,bcm2712\0"sv, "Raspberry Pi 5\0"sv, 0, {}, 0, 250 * MHZ},
    {"pi0", "raspberrypi,model-zero\0brcm,bcm2835\0"sv, "Raspberry Pi Zero\0"sv, 0x20000000,
     {0x7e000000, 0x20000000, 0x02000000}, 3, 400 * MHZ},
    {"none", {}, {}, 0, {}, 0, 250 * MHZ},
};
// Only the number of rows is checked here, 7 against Board::none's value 6 plus 1. The order has
// to be kept by hand: a Board value is used as an index into the table, and PIEMU_BOARD turns a
// row's position back into a Board. Two swapped rows would still compile and give each board the
// other's data.
static_assert(std::size(LAYOUTS) == static_cast<size_t>(Board::none) + 1, "one layout per board, in order");

// Base 0 lets the prefix choose the base: "57" and "0x39" give the same value, while "010" is
// octal and gives 8. `value` may be written even when the result is false, so callers use it only
// after true.
bool parse_unsigned(const std::string &text, unsigned long long &value)
{
    // strtoull would accept a minus sign and wrap, turning "-1" into the largest 64-bit number, so
    // a leading one is refused first.
    if (text.empty() || text[0] == '-') {
        return false;
    }
    char *end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise look like a failure of this call.
    errno = 0;
    value = std::strtoull(text.c_str(), &end, 0);
    // The whole text must be used up: "12x" stops at the x and fails, as does text without any
    // digits.
    return errno == 0 && *end == '\0';
}

// gone:FIRST-LAST, transfer numbers from 1, FIRST at most LAST.
bool parse_gone(const std::string &arg, FaultPlan &plan)
{
    const size_t dash = arg.find('-');
    unsigned long long first = 0;
    unsigned long long last = 0;
    // The test for a missing dash has to come first, because npos + 1 wraps to 0 and the second
    // substr would then take the whole text. "3-5" gives transfers 3 to 5 and "7-7" just one;
    // "5-3" is refused.
    if (dash == std::string::npos || !parse_unsigned(arg.substr(0, dash), first) ||
        !parse_unsigned(arg.substr(dash + 1), last) || first == 0 || last < first) {
        return false;
    }
    plan.gone.push_back({first, last});
    return true;
}

// Items may come in any order and may repeat: transfer numbers and gone ranges add up, while a
// later rate replaces an earlier one. `plan` may be partly filled when the result is false.
bool parse_faults(const std::string &text, FaultPlan &plan, std::string &error)
{
    size_t begin = 0;
    // The last item ends at the text's end, which puts `begin` one past it and stops the loop.
    // With "nack:3,cut:5", 12 characters long, `begin` goes 0, 7, 13. An empty text or a trailing
    // comma makes one more pass with an empty item, which is skipped.
    while (begin <= text.size()) {
        size_t end = text.find(',', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string item = text.substr(begin, end - begin);
        begin = end + 1;
        if (item.empty()) {
            continue;
        }
        const size_t colon = item.find(':');
        // Without a colon the count is npos and the whole item becomes the kind.
        const std::string kind = item.substr(0, colon);
        const std::string arg = colon == std::string::npos ? "" : item.substr(colon + 1);
        unsigned long long n = 0;
        double rate = 0;
        // Each branch tests the word and its argument together, so a known word with a bad
        // argument, such as "nack:0" or "absent:1", falls through to the same error as an unknown
        // word. For gone, the condition itself adds the range to the plan.
        if (kind == "absent" && colon == std::string::npos) {
            plan.absent = true;
        } else if (kind == "gone" && parse_gone(arg, plan)) {
            // parsed
        } else if (kind == "nack-rate" && parse_number(arg, rate) && rate >= 0 && rate <= 1) {
            plan.nack_rate = rate;
        } else if (kind == "cut-rate" && parse_number(arg, rate) && rate >= 0 && rate <= 1) {
            plan.cut_rate = rate;
        } else if ((kind == "nack" || kind == "clkt" || kind == "nodata" || kind == "hang" || kind == "cut") &&
                   parse_unsigned(arg, n) && n > 0) {
            std::vector<uint64_t> &list = kind == "nack"     ? plan.nack_at
                                          : kind == "clkt"   ? plan.clock_timeout_at
                                          : kind == "nodata" ? plan.no_data_at
                                          : kind == "hang"   ? plan.hang_at
                                                             : plan.power_cut_at;
            // Numbers are kept in the order given, neither sorted nor freed of duplicates.
            list.push_back(n);
        } else {
            error = "PIEMU_FAULTS: not understood: '" + item +
                    "' (absent, nack:N, clkt:N, nodata:N, hang:N, gone:N-M, cut:N, nack-rate:P, cut-rate:P)";
            return false;
        }
    }
    return true;
}

// The sensor itself: PIEMU_OSCILLATOR, PIEMU_CYCLE_LIMIT and
// PIEMU_SENSOR_LEFT_ON=CH0/CH1[,ANALOG[,TIMING]].
bool parse_sensor(Lookup lookup, SensorModel &m, std::string &error)
{
    const char *value = nullptr;
    unsigned long long number = 0;
    if ((value = lookup("PIEMU_OSCILLATOR")) != nullptr) {
        // The number is stored before its range is checked. That does no harm, since a failure
        // here makes parse_settings drop its whole local copy.
        if (!parse_number(value, m.oscillator) || m.oscillator < OSCILLATOR_MIN || m.oscillator > OSCILLATOR_MAX) {
            error = std::string("PIEMU_OSCILLATOR: a factor from 0.5 to 2: '") + value + "'";
            return false;
        }
    }
    if ((value = lookup("PIEMU_CYCLE_LIMIT")) != nullptr) {
        if (!parse_unsigned(value, number) || number == 0 || number > TSL_COUNT_MAX) {
            error = std::string("PIEMU_CYCLE_LIMIT: counts a cycle, 1 to 65535: '") + value + "'";
            return false;
        }
        m.counts_per_cycle = static_cast<uint32_t>(number);
    }
    // An empty value counts as not set here, unlike PIEMU_CYCLE_LIMIT, where it is an error.
    if ((value = lookup("PIEMU_SENSOR_LEFT_ON")) != nullptr && *value != '\0') {
        const std::string text = value;
        const std::string usage = "PIEMU_SENSOR_LEFT_ON: CH0/CH1[,ANALOG[,TIMING]], counts 0 to 65535 and "
                                  "register values 0 to 0xFF: '" + text + "'";
        std::vector<std::string> parts;
        // Splits at the commas and keeps empty parts, so there is always a parts[0]. "300/100,1"
        // gives "300/100" and "1": counts 300 and 100, ANALOG 1, TIMING left at its default.
        // "300/100,,2" is refused for its empty ANALOG, so TIMING cannot be given alone.
        for (size_t begin = 0;;) {
            const size_t comma = text.find(',', begin);
            parts.push_back(text.substr(begin, comma - begin));
            if (comma == std::string::npos) {
                break;
            }
            begin = comma + 1;
        }
        const size_t slash = parts[0].find('/');
        unsigned long long ch0 = 0;
        unsigned long long ch1 = 0;
        // The slash must be known to exist before the two substr calls use its position. At most
        // three parts also means that the loop below sees only index 1, the gain, and index 2, the
        // timing.
        if (parts.size() > 3 || slash == std::string::npos || !parse_unsigned(parts[0].substr(0, slash), ch0) ||
            !parse_unsigned(parts[0].substr(slash + 1), ch1) || ch0 > TSL_COUNT_MAX || ch1 > TSL_COUNT_MAX) {
            error = usage;
            return false;
        }
        m.left_on = true;
        m.left_counts = {static_cast<uint16_t>(ch0), static_cast<uint16_t>(ch1)};
        // ANALOG, then TIMING, each where given.
        for (size_t i = 1; i < parts.size(); ++i) {
            if (!parse_unsigned(parts[i], number) || number > BYTE_MAX) {
                error = usage;
                return false;
            }
            (i == 1 ? m.left_gain : m.left_timing) = static_cast<uint8_t>(number);
        }
    }
    return true;
}

// A 0 or 1 setting; false with `error` set for anything else.
bool parse_flag(Lookup lookup, const char *name, bool &flag, std::string &error)
{
    const char *value = lookup(name);
    if (value == nullptr) {
        return true;
    }
    const std::string text = value;
    // The text must match exactly, so an empty value or "01" is an error and not taken for 0.
    if (text != "0" && text != "1") {
        error = std::string(name) + ": 0 or 1: '" + text + "'";
        return false;
    }
    flag = text == "1";
    return true;
}

// One of two words, each naming a choice; `chosen` untouched when the
// setting is not given; false with `error` set for anything else.
template <typename Choice>
bool parse_choice(Lookup lookup, const char *name, std::pair<const char *, Choice> first,
                  std::pair<const char *, Choice> second, Choice &chosen, std::string &error)
{
    const char *value = lookup(name);
    if (value == nullptr) {
        return true;
    }
    const std::string text = value;
    if (text != first.first && text != second.first) {
        error = std::string(name) + ": " + first.first + " or " + second.first + ": '" + text + "'";
        return false;
    }
    // The check above leaves just the two words, so whatever is not the first is the second.
    chosen = text == first.first ? first.second : second.second;
    return true;
}

// Takes 1 to 31 characters. The ranges are written out so that the locale has no say, and neither
// a slash nor a dot passes, which keeps the name a single part of a path.
bool driver_name(const std::string &name)
{
    return !name.empty() && name.size() <= DRIVER_NAME_MAX &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
           });
}

bool parse_kernel(Lookup lookup, KernelSettings &k, std::string &error)
{
    const char *value = nullptr;
    unsigned long long number = 0;
    // The chain stops at the first setting that fails, so `error` names that one and is not
    // overwritten by a later one.
    if (!parse_flag(lookup, "PIEMU_KERNEL_I2C", k.header_i2c, error) ||
        !parse_flag(lookup, "PIEMU_I2C_DEV", k.i2c_dev, error) ||
        !parse_flag(lookup, "PIEMU_STRICT_DEVMEM", k.strict_devmem, error) ||
        !parse_choice(lookup, "PIEMU_KERNEL_VERSION", {"6.1", KernelVersion::linux_6_1},
                      {"6.12", KernelVersion::linux_6_12}, k.version, error) ||
        !parse_choice(lookup, "PIEMU_I2C_ACCESS", {"root", DeviceAccess::root_only}, {"group", DeviceAccess::group},
                      k.access, error)) {
        return false;
    }
    if ((value = lookup("PIEMU_I2C_BUS")) != nullptr) {
        if (!parse_unsigned(value, number) || number > I2C_BUS_MAX) {
            error = std::string("PIEMU_I2C_BUS: an adapter number, 0 to 255: '") + value + "'";
            return false;
        }
        k.bus = static_cast<unsigned>(number);
    }
    if ((value = lookup("PIEMU_I2C_DRIVER")) != nullptr && *value != '\0') {
        if (!driver_name(value)) {
            error = std::string("PIEMU_I2C_DRIVER: a driver name (a-z, 0-9, - and _, at most 31): '") + value + "'";
            return false;
        }
        k.driver = value;
    }
    if ((value = lookup("PIEMU_I2C_HZ")) != nullptr) {
        if (!parse_unsigned(value, number) || number < I2C_HZ_MIN || number > I2C_HZ_MAX) {
            error = std::string("PIEMU_I2C_HZ: a bus clock from 1000 to 3400000: '") + value + "'";
            return false;
        }
        k.bus_hz = static_cast<uint32_t>(number);
    }
    return true;
}

// PIEMU_CORE_HZ and PIEMU_VCIO, once the board (and its default clock) is known.
bool parse_clock(Lookup lookup, Settings &s, std::string &error)
{
    const char *value = nullptr;
    unsigned long long number = 0;
    // Replaces the default in Settings even when PIEMU_CORE_HZ is not given: board pi4 gets 500
    // MHz, and the default board pi3 gets 400 MHz. An explicit clock then takes precedence over
    // the board's.
    s.core_hz = LAYOUTS[static_cast<int>(s.board)].core_hz;
    if ((value = lookup("PIEMU_CORE_HZ")) != nullptr) {
        if (!parse_unsigned(value, number) || number < CORE_HZ_MIN || number > CORE_HZ_MAX) {
            error = std::string("PIEMU_CORE_HZ: a core clock from 1000000 to 2000000000: '") + value + "'";
            return false;
        }
        s.core_hz = static_cast<uint32_t>(number);
    }
    if ((value = lookup("PIEMU_VCIO")) != nullptr) {
        const std::string text = value;
        // The words are tried before the number. Any rate that fits 32 bits is taken, 0 included;
        // rate_hz is set only together with MailboxAnswer::rate.
        if (text == "core") {
            s.mailbox.answer = MailboxAnswer::core_clock;
        } else if (text == "error") {
            s.mailbox.answer = MailboxAnswer::error;
        } else if (text == "none") {
            s.mailbox.answer = MailboxAnswer::absent;
        } else if (parse_unsigned(text, number) && number <= UINT32_MAX) {
            s.mailbox.answer = MailboxAnswer::rate;
            s.mailbox.rate_hz = static_cast<uint32_t>(number);
        } else {
            error = "PIEMU_VCIO: core, a rate in Hz, error or none: '" + text + "'";
            return false;
        }
    }
    return true;
}

}  // namespace

// The reference is to a constant table that lasts as long as the program. The compatible and model
// strings count their NULs in their length, so use size() rather than reading them as C strings.
const BoardLayout &board_layout(Board board) { return LAYOUTS[static_cast<int>(board)]; }

bool parse_settings(Lookup lookup, Settings &settings, std::string &error)
{
    Settings s;
    const char *value = nullptr;

    if ((value = lookup("PIEMU_SCENARIO")) != nullptr && *value != '\0') {
        s.scenario_text = value;
    }
    std::string why;
    // Runs without PIEMU_SCENARIO too, because the default is only text and the scenario has to be
    // built from it.
    if (!LightScenario::parse(s.scenario_text, s.scenario, why)) {
        error = "PIEMU_SCENARIO: " + why;
        return false;
    }

    unsigned long long number = 0;
    if ((value = lookup("PIEMU_SENSOR_ID")) != nullptr) {
        if (!parse_unsigned(value, number) || number > BYTE_MAX) {
            error = std::string("PIEMU_SENSOR_ID: a byte, 0 to 0xFF: '") + value + "'";
            return false;
        }
        s.sensor_id = static_cast<uint8_t>(number);
    }
    if ((value = lookup("PIEMU_SENSOR_ID_LATER")) != nullptr) {
        // ID@MS: from emulated millisecond MS on, the chip with ID answers.
        const std::string text = value;
        const size_t at = text.find('@');
        double ms = 0;
        // The time must be above 0 because later_id_at_ns uses 0 for never. "0x80@1500" gives ID
        // 0x80 from 1500000000 ns on.
        if (at == std::string::npos || !parse_unsigned(text.substr(0, at), number) || number > BYTE_MAX ||
            !parse_number(text.substr(at + 1), ms) || ms <= 0 || ms > EMULATED_MS_MAX) {
            error = std::string("PIEMU_SENSOR_ID_LATER: ID@MS, a byte and emulated milliseconds: '") + value + "'";
            return false;
        }
        s.later_id = static_cast<uint8_t>(number);
        s.later_id_at_ns = static_cast<uint64_t>(ms * NS_PER_MS_SETTING);
    }
    if ((value = lookup("PIEMU_CLOCK")) != nullptr) {
        const std::string clock = value;
        if (clock != "own" && clock != "scaled") {
            error = std::string("PIEMU_CLOCK: own or scaled: '") + value + "'";
            return false;
        }
        s.own_clock = clock == "own";
    }
    if ((value = lookup("PIEMU_SIGINT_AT")) != nullptr) {
        double ms = 0;
        if (!parse_number(value, ms) || ms <= 0 || ms > EMULATED_MS_MAX) {
            error = std::string("PIEMU_SIGINT_AT: emulated milliseconds, more than 0: '") + value + "'";
            return false;
        }
        s.sigint_at_ns = static_cast<uint64_t>(ms * NS_PER_MS_SETTING);
    }
    if ((value = lookup("PIEMU_TIME_SCALE")) != nullptr) {
        // Zero must stay out of range: nanosleep in the shim multiplies a pause by this factor and
        // divides the time left by it.
        if (!parse_number(value, s.time_scale) || s.time_scale < TIME_SCALE_MIN || s.time_scale > TIME_SCALE_MAX) {
            error = std::string("PIEMU_TIME_SCALE: a factor from 0.0001 to 1000: '") + value + "'";
            return false;
        }
    }
    if ((value = lookup("PIEMU_FAULTS")) != nullptr && !parse_faults(value, s.faults, error)) {
        return false;
    }
    if ((value = lookup("PIEMU_SEED")) != nullptr) {
        // The seed has no range of its own; whatever fits in 64 bits is taken.
        if (!parse_unsigned(value, number)) {
            error = std::string("PIEMU_SEED: an unsigned number: '") + value + "'";
            return false;
        }
        s.seed = number;
    }
    if (!parse_flag(lookup, "PIEMU_NON_ROOT", s.non_root, error)) {
        return false;
    }
    if ((value = lookup("PIEMU_BOARD")) != nullptr) {
        const std::string name = value;
        const auto *const found = std::find_if(std::begin(LAYOUTS), std::end(LAYOUTS),
                                               [&name](const BoardLayout &layout) { return name == layout.name; });
        if (found == std::end(LAYOUTS)) {
            error = "PIEMU_BOARD: pi0, pi1, pi2, pi3, pi4, pi5 or none: '" + name + "'";
            return false;
        }
        // The row's position is the Board value: "pi4" is found at position 3, which is
        // Board::pi4.
        s.board = static_cast<Board>(found - std::begin(LAYOUTS));
    }
    if (!parse_clock(lookup, s, error)) {
        return false;
    }
    if ((value = lookup("PIEMU_TRACE")) != nullptr) {
        s.trace_path = value;
    }
    if ((value = lookup("PIEMU_LOCK_DIR")) != nullptr) {
        // An empty lock_dir means a folder of the process's own, so an empty value would quietly
        // undo the sharing that the variable asks for.
        if (*value == '\0') {
            error = "PIEMU_LOCK_DIR: a folder that runs share for their lock file, not empty";
            return false;
        }
        s.lock_dir = value;
    }
    if (!parse_sensor(lookup, s.sensor, error) ||
        !parse_choice(lookup, "PIEMU_LATCH", {"channel", Latch::channel}, {"pair", Latch::pair}, s.sensor.latch,
                      error) ||
        !parse_kernel(lookup, s.kernel, error)) {
        return false;
    }
    // The caller's settings change only here, once everything has been accepted; after a failure
    // they are as they were.
    settings = s;
    return true;
}

}  // namespace piemu
