// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// x86-64: the two plain 32-bit moves the library's register accessors
// compile to (mov r32, [mem] and mov [mem], r32) are performed here and
// stepped past, as on ARM; any other instruction runs once on the
// unprotected page under the trap flag, so no other form needs decoding.
#include "arch.h"

#if defined(__x86_64__)

#include <sys/mman.h>

#include <csignal>
#include <cstdint>
#include <cstring>

namespace piemu {
namespace arch {
namespace {

// Page-fault error code, bit 1: the access was a write.
constexpr greg_t PF_ERROR_WRITE = 1 << 1;
// EFLAGS bit 8: trap after the next instruction.
constexpr greg_t EFLAGS_TF = 1 << 8;

// The single step in flight. Only one can be: SIGINT (the only signal the
// product handles) is blocked across it and the program has one thread.
struct PendingStep {
    bool active = false;
    unsigned char *address = nullptr;
    uint32_t offset = 0;
    bool write = false;
    bool sigint_was_blocked = false;
};
PendingStep pending;

// The move forms performed without a single step.
constexpr unsigned char REX_MIN = 0x40;
constexpr unsigned char REX_MAX = 0x4F;
constexpr unsigned char REX_W = 0x08;  // a 64-bit operand: not a register of the BSC
constexpr unsigned char REX_R = 0x04;  // the reg field's fourth bit
constexpr unsigned char OPCODE_LOAD = 0x8B;   // mov r32, r/m32
constexpr unsigned char OPCODE_STORE = 0x89;  // mov r/m32, r32
constexpr unsigned MODRM_MOD_SHIFT = 6;
constexpr unsigned MODRM_REG_SHIFT = 3;
constexpr unsigned char MODRM_FIELD = 0x07;
constexpr unsigned char MOD_REGISTER = 3;
constexpr unsigned char MOD_DISP8 = 1;
constexpr unsigned char MOD_DISP32 = 2;
constexpr unsigned char RM_SIB = 4;
constexpr unsigned char RM_DISP32 = 5;  // with mod 0: RIP-relative; as a SIB base: no base, disp32
constexpr unsigned DISP8_BYTES = 1;
constexpr unsigned DISP32_BYTES = 4;
constexpr uint64_t LOW_32_BITS = 0xFFFFFFFFULL;
constexpr unsigned GENERAL_REGISTERS = 16;

// The saved register of an x86 register number (0 rax ... 15 r15).
constexpr int REGISTER_INDEX[GENERAL_REGISTERS] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP,
                                                   REG_RSI, REG_RDI, REG_R8,  REG_R9,  REG_R10, REG_R11,
                                                   REG_R12, REG_R13, REG_R14, REG_R15};

// A decoded move: its length and its register operand; false for any
// other instruction. The effective address needs no decoding: it is the
// fault's.
bool decode_move(const unsigned char *code, bool write, unsigned &length, int &reg)
{
    unsigned at = 0;
    unsigned char rex = 0;
    if (code[at] >= REX_MIN && code[at] <= REX_MAX) {
        rex = code[at++];
    }
    if ((rex & REX_W) != 0 || code[at] != (write ? OPCODE_STORE : OPCODE_LOAD)) {
        return false;
    }
    const unsigned char modrm = code[++at];
    ++at;
    const auto mod = static_cast<unsigned char>(modrm >> MODRM_MOD_SHIFT);
    const auto rm = static_cast<unsigned char>(modrm & MODRM_FIELD);
    if (mod == MOD_REGISTER) {
        return false;
    }
    if (rm == RM_SIB) {
        const auto base = static_cast<unsigned char>(code[at++] & MODRM_FIELD);
        at += mod == 0 && base == RM_DISP32 ? DISP32_BYTES : 0;
    } else if (mod == 0 && rm == RM_DISP32) {
        at += DISP32_BYTES;
    }
    at += mod == MOD_DISP8 ? DISP8_BYTES : mod == MOD_DISP32 ? DISP32_BYTES : 0;
    const unsigned number = ((modrm >> MODRM_REG_SHIFT) & MODRM_FIELD) + ((rex & REX_R) != 0 ? MODRM_FIELD + 1 : 0);
    length = at;
    reg = REGISTER_INDEX[number];
    return true;
}

}  // namespace

Direction fault_direction(const ucontext_t &context)
{
    return (context.uc_mcontext.gregs[REG_ERR] & PF_ERROR_WRITE) != 0 ? Direction::write : Direction::read;
}

Step perform_access(const Fault &fault, const Model &model, const TrappedPage &page, const char *&why)
{
    if (pending.active) {
        why = "a second fault during a single step (an instruction touching two registers)";
        return Step::refused;
    }
    if (fault.direction == Direction::unknown) {
        why = "the direction of the access is unknown";
        return Step::refused;
    }
    const bool write = fault.direction == Direction::write;
    greg_t *const regs = fault.context->uc_mcontext.gregs;
    unsigned length = 0;
    int reg = 0;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the saved instruction pointer
    if (decode_move(reinterpret_cast<const unsigned char *>(regs[REG_RIP]), write, length, reg)) {
        if (write) {
            model.write(fault.offset, static_cast<uint32_t>(static_cast<uint64_t>(regs[reg]) & LOW_32_BITS));
        } else {
            // A 32-bit move clears the register's upper half.
            regs[reg] = static_cast<greg_t>(model.read(fault.offset));
        }
        regs[REG_RIP] += length;
        return Step::done;
    }
    if (mprotect(page.base, page.size, PROT_READ | PROT_WRITE) != 0) {
        why = "mprotect failed";
        return Step::refused;
    }
    if (!write) {
        const uint32_t value = model.read(fault.offset);
        std::memcpy(reinterpret_cast<unsigned char *>(fault.address), &value, sizeof value);  // NOLINT(performance-no-int-to-ptr)
    }
    pending.active = true;
    pending.address = reinterpret_cast<unsigned char *>(fault.address);  // NOLINT(performance-no-int-to-ptr)
    pending.offset = fault.offset;
    pending.write = write;

    // The program's own SIGINT handler must not run while the page is open.
    sigset_t &mask = fault.context->uc_sigmask;
    pending.sigint_was_blocked = sigismember(&mask, SIGINT) == 1;
    sigaddset(&mask, SIGINT);
    fault.context->uc_mcontext.gregs[REG_EFL] |= EFLAGS_TF;
    return Step::single_step;
}

bool finish_single_step(ucontext_t &context, const Model &model, const TrappedPage &page)
{
    if (!pending.active) {
        return false;
    }
    context.uc_mcontext.gregs[REG_EFL] &= ~EFLAGS_TF;
    if (pending.write) {
        uint32_t value = 0;
        std::memcpy(&value, pending.address, sizeof value);
        model.write(pending.offset, value);
    }
    mprotect(page.base, page.size, PROT_NONE);
    if (!pending.sigint_was_blocked) {
        sigdelset(&context.uc_sigmask, SIGINT);
    }
    pending.active = false;
    return true;
}

}  // namespace arch
}  // namespace piemu

#endif
