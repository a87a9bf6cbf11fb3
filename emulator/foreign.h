// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// Programs built for another processor than pi-emu's own, such as the arm64
// and armhf builds on an x86-64 PC: pi-emu runs them under qemu-user, with
// the emulator library of that build preloaded into the emulated program
// (not into qemu, which is a program of this machine).
#ifndef EMULATOR_FOREIGN_H
#define EMULATOR_FOREIGN_H

#include <string>

namespace piemu {

// How to run a program of one foreign processor.
struct ForeignTarget {
    const char *name;          // "arm64", "armhf"
    const char *qemu;          // the qemu-user command for it
    const char *library_root;  // its C library, for qemu's -L
};

// The target of the ELF file at `path` when it is a known processor other
// than this one; nullptr for this machine's own programs, scripts, and
// anything else (pi-emu's own checks deal with those).
const ForeignTarget *foreign_target_of(const std::string &path);

// The emulator library for a foreign program: PIEMU_LIBRARY when set, else
// emulator/libpiemu.so beside the program, as a cross build lays it out.
// Empty, with the reason in `why`, when there is none built for the
// program's processor: preloading another one would fail, and the program
// would then reach the machine's real /dev/mem.
std::string foreign_library(const ForeignTarget &target, const std::string &program, std::string &why);

// Runs the program in place of this process under qemu-user, with the
// library preloaded in the program alone:
//   qemu -L ROOT -E LD_PRELOAD=LIBRARY PROGRAM ARGUMENTS...
// `arguments` are those after the program's name, ending in nullptr. Returns
// only when qemu cannot be run, with errno set.
void exec_foreign(const ForeignTarget &target, const std::string &library, const std::string &program,
                  char *const arguments[]);

}  // namespace piemu

#endif
