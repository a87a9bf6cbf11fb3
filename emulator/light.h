// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// Light scenarios for the emulated sensor: what shines on it over time.
//   level:LUX[,IR]            a fixed illuminance
//   ramp:SECONDS[,LUX[,IR]]   darkness to LUX (default full sun) in SECONDS,
//                             back to darkness in as many, and again
//   counts:C0/C1[,C0/C1...]   raw channel counts, one pair per integration
//                             the sensor completes since its power-on, the
//                             last pair repeating
//   curve:T/LUX[,T/LUX...]    the illuminance at emulated second T, straight
//                             between the points (T rising), held before the
//                             first and after the last; IR 0.25
//   switch:MS,LUX1,LUX2[,IR]  LUX1 for MS emulated milliseconds, then LUX2
//                             for as long, and again: a light that changes
//                             between (or during) integrations
// IR is the infrared share CH1/CH0 (0 to 0.30, default 0.25), in the first
// band of the sensor's lux equation, so that the counts can be derived from
// the wanted lux.
#ifndef EMULATOR_LIGHT_H
#define EMULATOR_LIGHT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace piemu {

// Channel counts of one 148-cycle integration at gain 1x, before rounding,
// or raw counts to be read back as they are.
struct Light {
    bool raw = false;
    double ch0 = 0;
    double ch1 = 0;
    double lux = 0;  // the illuminance set (not for raw counts)
};

struct CountPair {
    uint16_t ch0;
    uint16_t ch1;
};

struct CurvePoint {
    uint64_t t_ns;
    double lux;
};

// A finite decimal number filling the whole text (strtod's forms).
bool parse_number(const std::string &text, double &value);

class LightScenario {
public:
    // Parses one of the forms above; on failure says why in `error`.
    static bool parse(const std::string &text, LightScenario &out, std::string &error);

    // The light of the integration that ended at emulated time t_ns, the
    // `integration`-th the sensor completed since its power-on (counts
    // scenarios go by the integration, the others by the time).
    Light at(uint64_t t_ns, size_t integration) const;

    // Counts of a 148-cycle integration at 1x for an illuminance and an
    // infrared share, by the inverse of the lux equation's first band.
    static Light from_lux(double lux, double ir_share);

private:
    enum class Kind { level, ramp, counts, curve, switching };
    Kind kind_ = Kind::level;
    double lux_ = 0;
    double other_lux_ = 0;  // switch's second light
    uint64_t switch_ns_ = 0;
    double ir_share_ = 0;
    uint64_t ramp_ns_ = 0;
    std::vector<CountPair> counts_;
    std::vector<CurvePoint> curve_;
};

}  // namespace piemu

#endif
