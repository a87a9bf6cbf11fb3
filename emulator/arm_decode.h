// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// Decoding of the loads and stores through which the bcm2835 library reaches
// the peripheral registers on ARM, where there is no trap flag to let one
// faulting instruction run: the SIGSEGV handler decodes it, performs it
// against the model and steps past it.
//
// Only the forms that Debian's arm64 and armhf builds of libbcm2835.a use on
// peripheral registers are accepted (found by disassembling the library):
// 32-bit LDR and STR with a base register and an unsigned immediate offset.
// Anything else is refused, so that the handler can say which instruction it
// met instead of guessing.
//
// Pure functions of the instruction bits: they build and are tested on any
// host.
#ifndef EMULATOR_ARM_DECODE_H
#define EMULATOR_ARM_DECODE_H

#include <cstdint>

namespace piemu {

// A decoded 32-bit register access: [base + offset] to or from register rt.
struct ArmAccess {
    bool valid = false;     // false: not a form the emulator performs
    bool load = false;      // LDR (true) or STR (false)
    unsigned rt = 0;        // the transferred register
    unsigned rn = 0;        // the base register
    uint32_t offset = 0;    // added to the base, in bytes
    unsigned length = 0;    // instruction length in bytes, to step the PC
};

// A64 register numbers 0-30; 31 is the zero register as rt, SP as rn.
constexpr unsigned A64_REGISTER_31 = 31;
// Thumb: r13 SP, r15 PC.
constexpr unsigned THUMB_SP = 13;
constexpr unsigned THUMB_PC = 15;

// One A64 instruction word.
ArmAccess decode_a64(uint32_t insn);

// True when the halfword starts a 32-bit Thumb instruction (bits 15:11 are
// 0b11101, 0b11110 or 0b11111); otherwise it is a 16-bit one on its own.
bool thumb_is_32bit(uint16_t first);
// A Thumb instruction: first halfword, and the second one for a 32-bit
// instruction (ignored for a 16-bit one).
ArmAccess decode_thumb(uint16_t first, uint16_t second);

}  // namespace piemu

#endif
