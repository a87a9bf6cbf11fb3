// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// 32-bit ARM (armhf): no trap flag, so the handler performs the faulting load
// or store itself. Debian's armhf build of the bcm2835 library is Thumb-2
// and reaches its registers only through 32-bit LDR and STR with an
// immediate offset, in the 16-bit (T1) and 32-bit (T3) encodings (see
// arm_decode.h); the instruction is decoded from the saved PC, its address
// checked against the fault, and the PC stepped past it.
#include "arch.h"

#if defined(__arm__)

#include "arm_decode.h"

#include <cstring>

namespace piemu {
namespace arch {
namespace {

// CPSR: IT[1:0]:26-25 | ... | IT[7:2]:15-10 | ... | T:5 | ...
constexpr unsigned long CPSR_THUMB = 1UL << 5;
constexpr unsigned long CPSR_IT_LOW = 3UL << 25;
constexpr unsigned long CPSR_IT_HIGH = 0x3FUL << 10;

constexpr unsigned THUMB_REGISTER_COUNT = 16;

// r0-r15 in the saved context, by register number.
using SavedRegister = unsigned long mcontext_t::*;
constexpr SavedRegister REGISTERS[THUMB_REGISTER_COUNT] = {
    &mcontext_t::arm_r0, &mcontext_t::arm_r1, &mcontext_t::arm_r2,  &mcontext_t::arm_r3,
    &mcontext_t::arm_r4, &mcontext_t::arm_r5, &mcontext_t::arm_r6,  &mcontext_t::arm_r7,
    &mcontext_t::arm_r8, &mcontext_t::arm_r9, &mcontext_t::arm_r10, &mcontext_t::arm_fp,
    &mcontext_t::arm_ip, &mcontext_t::arm_sp, &mcontext_t::arm_lr,  &mcontext_t::arm_pc,
};

uint16_t halfword_at(unsigned long address)
{
    uint16_t value = 0;
    // A code address from the saved PC.
    std::memcpy(&value, reinterpret_cast<const void *>(address), sizeof value);  // NOLINT(performance-no-int-to-ptr)
    return value;
}

}  // namespace

Direction fault_direction(const ucontext_t &context)
{
    // The fault status register's write bit is not passed on by every
    // emulator of the CPU; the instruction itself says it all.
    (void)context;
    return Direction::unknown;
}

Step perform_access(const Fault &fault, const Model &model, const TrappedPage &page, const char *&why)
{
    (void)page;
    mcontext_t &cpu = fault.context->uc_mcontext;
    if ((cpu.arm_cpsr & CPSR_THUMB) == 0) {
        why = "the faulting instruction is an A32 one; the library reaches its registers from Thumb code only";
        return Step::refused;
    }
    if ((cpu.arm_cpsr & (CPSR_IT_LOW | CPSR_IT_HIGH)) != 0) {
        why = "the faulting Thumb instruction is conditional, inside an IT block";
        return Step::refused;
    }
    const uint16_t first = halfword_at(cpu.arm_pc);
    const uint16_t second = thumb_is_32bit(first) ? halfword_at(cpu.arm_pc + sizeof first) : 0;
    const ArmAccess access = decode_thumb(first, second);
    if (!access.valid) {
        why = "the faulting Thumb instruction is not a 32-bit LDR or STR with an immediate offset";
        return Step::refused;
    }
    const uint32_t base = static_cast<uint32_t>(cpu.*REGISTERS[access.rn]);
    if (base + access.offset != fault.address) {
        why = "the decoded Thumb load or store addresses another location than the fault";
        return Step::refused;
    }
    if (access.load) {
        cpu.*REGISTERS[access.rt] = model.read(fault.offset);
    } else {
        model.write(fault.offset, static_cast<uint32_t>(cpu.*REGISTERS[access.rt]));
    }
    cpu.arm_pc += access.length;
    return Step::done;
}

// One signature for every processor: the x86-64 step writes to the context.
// cppcheck-suppress constParameterReference
bool finish_single_step(ucontext_t &context, const Model &model, const TrappedPage &page)
{
    (void)context;
    (void)model;
    (void)page;
    return false;
}

}  // namespace arch
}  // namespace piemu

#endif
