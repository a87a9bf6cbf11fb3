// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The one architecture-specific step of the emulator: carrying out a single
// load or store that faulted on the trapped BSC1 page.
//
// How it fits together. The BSC1 page of the emulated peripheral area is
// mapped PROT_NONE, so every access of the bcm2835 library to the I2C
// master faults. The shim's SIGSEGV handler (shim.cpp) checks that the
// address lies in that page and is a 32-bit register of the BSC, then calls
//
//     Direction d = arch::fault_direction(uc);            // read or write
//     Step s = arch::perform_access(fault, model, page);  // do it
//
// An architecture does the access in one of two ways:
//
//   * In the handler (ARM and AArch64, which have no trap flag): decode the
//     instruction at the saved PC, call model.read(offset) for a load and put
//     the value into the saved destination register, or take the value from
//     the saved source register and call model.write(offset, value) for a
//     store; step the saved PC past the instruction; return Step::done.
//     Nothing else is needed: finish_single_step() returns false.
//
//   * By a single step (x86-64): for a load, put model.read(offset) into the
//     page; make the page accessible; set the trap flag and block SIGINT in
//     the saved signal mask; return Step::single_step. The instruction runs
//     once on the real page, and the SIGTRAP that follows calls
//     finish_single_step(), which hands a stored value to model.write(),
//     protects the page again and restores the signal mask.
//
// Both must be async-signal-safe: no allocation, no locks, no stdio. Any
// access it cannot emulate (unknown instruction, a width other than 32 bits,
// a write-back addressing mode, ...) returns Step::refused with a reason in
// `why`; the shim prints it and aborts rather than corrupt the program.
#ifndef EMULATOR_ARCH_H
#define EMULATOR_ARCH_H

#include <ucontext.h>

#include <cstddef>
#include <cstdint>

namespace piemu {
namespace arch {

enum class Direction { read, write, unknown };
enum class Step { done, single_step, refused };

// The register model behind the trapped page; offsets from the BSC base.
struct Model {
    uint32_t (*read)(uint32_t offset);
    void (*write)(uint32_t offset, uint32_t value);
};

// The trapped page as mapped in the process.
struct TrappedPage {
    unsigned char *base;
    size_t size;
};

struct Fault {
    uintptr_t address;    // the faulting address (siginfo's si_addr)
    uint32_t offset;      // address - BSC base: a register offset
    Direction direction;  // from fault_direction()
    ucontext_t *context;  // the saved context; changes to it take effect on return
};

// Reads the direction of the faulting access from the saved context, or
// unknown when only decoding the instruction can tell.
Direction fault_direction(const ucontext_t &context);

Step perform_access(const Fault &fault, const Model &model, const TrappedPage &page, const char *&why);

// Called from the SIGTRAP handler; false when no single step was pending
// (the trap is not the emulator's).
bool finish_single_step(ucontext_t &context, const Model &model, const TrappedPage &page);

}  // namespace arch
}  // namespace piemu

#endif
