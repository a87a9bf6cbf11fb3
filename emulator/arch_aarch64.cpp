// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// AArch64: no trap flag, so the handler performs the faulting load or store
// itself. The bcm2835 library reaches its registers only through 32-bit LDR
// and STR with an unsigned immediate offset (see arm_decode.h); the
// instruction is decoded from the saved PC, its address checked against the
// fault, and the PC stepped past it.
#include "arch.h"

#if defined(__aarch64__)

#include "arm_decode.h"

#include <cstring>

namespace piemu {
namespace arch {

Direction fault_direction(const ucontext_t &context)
{
    // The kernel's syndrome record is not there under every emulator of the
    // CPU; the instruction itself says it all.
    (void)context;
    return Direction::unknown;
}

Step perform_access(const Fault &fault, const Model &model, const TrappedPage &page, const char *&why)
{
    (void)page;
    mcontext_t &cpu = fault.context->uc_mcontext;
    uint32_t insn = 0;
    // The saved PC is the address of the faulting instruction.
    std::memcpy(&insn, reinterpret_cast<const void *>(cpu.pc), sizeof insn);  // NOLINT(performance-no-int-to-ptr)
    const ArmAccess access = decode_a64(insn);
    if (!access.valid) {
        why = "the faulting A64 instruction is not a 32-bit LDR or STR with an unsigned immediate offset";
        return Step::refused;
    }
    const uint64_t base = access.rn == A64_REGISTER_31 ? cpu.sp : cpu.regs[access.rn];
    if (base + access.offset != fault.address) {
        why = "the decoded A64 load or store addresses another location than the fault";
        return Step::refused;
    }
    if (access.load) {
        const uint32_t value = model.read(fault.offset);
        if (access.rt != A64_REGISTER_31) {  // a load into WZR is discarded
            cpu.regs[access.rt] = value;      // writing Wt clears the upper half of Xt
        }
    } else {
        const uint32_t value = access.rt == A64_REGISTER_31 ? 0 : static_cast<uint32_t>(cpu.regs[access.rt]);
        model.write(fault.offset, value);
    }
    cpu.pc += access.length;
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
