// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
#include "light.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace piemu {
namespace {

// The lux equation's first band (CH1/CH0 up to 0.30), at 400 ms and 1x:
// lux = 0.130 CH0 - 0.240 CH1.
constexpr double BAND1_CH0 = 0.130;
constexpr double BAND1_CH1 = 0.240;
constexpr double BAND1_RATIO_LIMIT = 0.30;
constexpr double DEFAULT_IR_SHARE = 0.25;
constexpr double FULL_SUN_LUX = 100000;
constexpr double NS_PER_S = 1e9;
constexpr double NS_PER_MS = 1e6;

std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    size_t begin = 0;
    for (;;) {
        const size_t end = text.find(separator, begin);
        parts.push_back(text.substr(begin, end - begin));
        if (end == std::string::npos) {
            return parts;
        }
        begin = end + 1;
    }
}

bool parse_ir(const std::vector<std::string> &args, size_t index, double &ir, std::string &error)
{
    ir = DEFAULT_IR_SHARE;
    if (args.size() <= index) {
        return true;
    }
    if (!parse_number(args[index], ir) || ir < 0 || ir > BAND1_RATIO_LIMIT) {
        error = "infrared share must be a number from 0 to 0.30: '" + args[index] + "'";
        return false;
    }
    return true;
}

bool parse_count(const std::string &text, uint16_t &count)
{
    double value = 0;
    if (!parse_number(text, value) || value < 0 || value > std::numeric_limits<uint16_t>::max() ||
        value != std::floor(value)) {
        return false;
    }
    count = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

bool parse_number(const std::string &text, double &value)
{
    if (text.empty()) {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && *end == '\0' && std::isfinite(value);
}

Light LightScenario::from_lux(double lux, double ir_share)
{
    Light light;
    light.ch0 = lux / (BAND1_CH0 - BAND1_CH1 * ir_share);
    light.ch1 = light.ch0 * ir_share;
    light.lux = lux;
    return light;
}

bool LightScenario::parse(const std::string &text, LightScenario &out, std::string &error)
{
    const size_t colon = text.find(':');
    const std::string kind = text.substr(0, colon);
    const std::vector<std::string> args =
        colon == std::string::npos ? std::vector<std::string>{} : split(text.substr(colon + 1), ',');
    LightScenario scenario;
    if (kind == "level") {
        scenario.kind_ = Kind::level;
        if (args.empty() || !parse_number(args[0], scenario.lux_) || scenario.lux_ < 0) {
            error = "level needs a lux value of 0 or more: '" + text + "'";
            return false;
        }
        if (args.size() > 2 || !parse_ir(args, 1, scenario.ir_share_, error)) {
            error = error.empty() ? "level takes LUX[,IR]: '" + text + "'" : error;
            return false;
        }
    } else if (kind == "ramp") {
        scenario.kind_ = Kind::ramp;
        double seconds = 0;
        if (args.empty() || !parse_number(args[0], seconds) || seconds <= 0) {
            error = "ramp needs a duration in seconds above 0: '" + text + "'";
            return false;
        }
        scenario.ramp_ns_ = static_cast<uint64_t>(seconds * NS_PER_S);
        scenario.lux_ = FULL_SUN_LUX;
        if (args.size() > 1 && (!parse_number(args[1], scenario.lux_) || scenario.lux_ < 0)) {
            error = "ramp's top lux must be a number of 0 or more: '" + text + "'";
            return false;
        }
        if (args.size() > 3 || !parse_ir(args, 2, scenario.ir_share_, error)) {
            error = error.empty() ? "ramp takes SECONDS[,LUX[,IR]]: '" + text + "'" : error;
            return false;
        }
    } else if (kind == "counts") {
        scenario.kind_ = Kind::counts;
        for (const std::string &pair : args) {
            const std::vector<std::string> two = split(pair, '/');
            CountPair counts{};
            if (two.size() != 2 || !parse_count(two[0], counts.ch0) || !parse_count(two[1], counts.ch1)) {
                error = "counts takes pairs CH0/CH1 of 0 to 65535: '" + pair + "'";
                return false;
            }
            scenario.counts_.push_back(counts);
        }
        if (scenario.counts_.empty()) {
            error = "counts needs at least one pair CH0/CH1";
            return false;
        }
    } else if (kind == "curve") {
        scenario.kind_ = Kind::curve;
        scenario.ir_share_ = DEFAULT_IR_SHARE;
        for (const std::string &point : args) {
            const std::vector<std::string> two = split(point, '/');
            double seconds = 0;
            double lux = 0;
            if (two.size() != 2 || !parse_number(two[0], seconds) || seconds < 0 || !parse_number(two[1], lux) ||
                lux < 0) {
                error = "curve takes points T/LUX with T and LUX of 0 or more: '" + point + "'";
                return false;
            }
            const auto t_ns = static_cast<uint64_t>(seconds * NS_PER_S);
            if (!scenario.curve_.empty() && t_ns <= scenario.curve_.back().t_ns) {
                error = "curve's times must rise: '" + point + "'";
                return false;
            }
            scenario.curve_.push_back(CurvePoint{t_ns, lux});
        }
        if (scenario.curve_.empty()) {
            error = "curve needs at least one point T/LUX";
            return false;
        }
    } else if (kind == "switch") {
        scenario.kind_ = Kind::switching;
        double ms = 0;
        if (args.size() < 3 || args.size() > 4 || !parse_number(args[0], ms) || ms <= 0 ||
            !parse_number(args[1], scenario.lux_) || scenario.lux_ < 0 || !parse_number(args[2], scenario.other_lux_) ||
            scenario.other_lux_ < 0) {
            error = "switch takes MS,LUX1,LUX2[,IR], MS above 0 and the lux values 0 or more: '" + text + "'";
            return false;
        }
        if (!parse_ir(args, 3, scenario.ir_share_, error)) {
            return false;
        }
        scenario.switch_ns_ = static_cast<uint64_t>(ms * NS_PER_MS);
    } else {
        error = "unknown scenario '" + text +
                "' (level:LUX[,IR], ramp:SECONDS[,LUX[,IR]], counts:C0/C1,..., curve:T/LUX,..., "
                "switch:MS,LUX1,LUX2[,IR])";
        return false;
    }
    out = scenario;
    return true;
}

Light LightScenario::at(uint64_t t_ns, size_t integration) const
{
    switch (kind_) {
    case Kind::counts: {
        const CountPair &pair = counts_[integration < counts_.size() ? integration : counts_.size() - 1];
        Light light;
        light.raw = true;
        light.ch0 = pair.ch0;
        light.ch1 = pair.ch1;
        return light;
    }
    case Kind::ramp: {
        // A triangle: up for ramp_ns_, down for ramp_ns_.
        const uint64_t phase = t_ns % (2 * ramp_ns_);
        const uint64_t rising = phase < ramp_ns_ ? phase : 2 * ramp_ns_ - phase;
        return from_lux(lux_ * static_cast<double>(rising) / static_cast<double>(ramp_ns_), ir_share_);
    }
    case Kind::curve: {
        // The last point at or before t_ns, and the one after it.
        size_t next = 0;
        while (next < curve_.size() && curve_[next].t_ns <= t_ns) {
            ++next;
        }
        if (next == 0 || next == curve_.size()) {
            return from_lux(curve_[next == 0 ? 0 : next - 1].lux, ir_share_);
        }
        const CurvePoint &a = curve_[next - 1];
        const CurvePoint &b = curve_[next];
        const double share = static_cast<double>(t_ns - a.t_ns) / static_cast<double>(b.t_ns - a.t_ns);
        return from_lux(a.lux + (b.lux - a.lux) * share, ir_share_);
    }
    case Kind::switching:
        return from_lux((t_ns / switch_ns_) % 2 == 0 ? lux_ : other_lux_, ir_share_);
    case Kind::level:
        break;
    }
    return from_lux(lux_, ir_share_);
}

}  // namespace piemu
