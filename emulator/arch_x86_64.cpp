// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// x86-64: the faulting instruction runs once on the unprotected page under
// the trap flag, so no instruction needs decoding.
#include "arch.h"

#if defined(__x86_64__)

#include <sys/mman.h>

#include <csignal>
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
