// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
#include "foreign.h"

#include <elf.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <unistd.h>

namespace piemu {
namespace {

// One row per processor a cross build of this project targets.
struct KnownTarget {
    uint16_t machine;  // e_machine
    unsigned char elf_class;
    ForeignTarget target;
};
const KnownTarget KNOWN_TARGETS[] = {
    {EM_AARCH64, ELFCLASS64, {"arm64", "qemu-aarch64", "/usr/aarch64-linux-gnu"}},
    {EM_ARM, ELFCLASS32, {"armhf", "qemu-arm", "/usr/arm-linux-gnueabihf"}},
};

#if defined(__x86_64__)
constexpr uint16_t OWN_MACHINE = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t OWN_MACHINE = EM_AARCH64;
#elif defined(__arm__)
constexpr uint16_t OWN_MACHINE = EM_ARM;
#else
constexpr uint16_t OWN_MACHINE = EM_NONE;
#endif

const KnownTarget *known_target_of(const std::string &path)
{
    // e_ident, then e_type and e_machine: the same place in 32- and 64-bit
    // headers. The files in question are little-endian, as is this machine.
    std::ifstream file(path, std::ios::binary);
    unsigned char ident[EI_NIDENT] = {};
    uint16_t type_and_machine[2] = {};
    if (!file.read(reinterpret_cast<char *>(ident), sizeof ident) ||
        !file.read(reinterpret_cast<char *>(type_and_machine), sizeof type_and_machine) ||
        std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_DATA] != ELFDATA2LSB) {
        return nullptr;
    }
    const auto *end = std::end(KNOWN_TARGETS);
    const auto *known = std::find_if(std::begin(KNOWN_TARGETS), end, [&](const KnownTarget &k) {
        return k.machine == type_and_machine[1] && k.elf_class == ident[EI_CLASS];
    });
    return known == end ? nullptr : known;
}

std::string directory_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

const ForeignTarget *foreign_target_of(const std::string &path)
{
    const KnownTarget *known = known_target_of(path);
    return known == nullptr || known->machine == OWN_MACHINE ? nullptr : &known->target;
}

std::string foreign_library(const ForeignTarget &target, const std::string &program, std::string &why)
{
    const char *chosen = std::getenv("PIEMU_LIBRARY");  // NOLINT(concurrency-mt-unsafe): one thread
    std::string library = chosen != nullptr && *chosen != '\0'
                                    ? std::string(chosen)
                                    : directory_of(program) + "/emulator/libpiemu.so";
    const std::string hint = std::string(" (build the project with its ") + target.name +
                             " toolchain file, or set PIEMU_LIBRARY)";
    if (access(library.c_str(), R_OK) != 0) {
        why = "cannot find the emulator library " + library + " for the " + target.name + " program " + program + hint;
        return "";
    }
    const KnownTarget *known = known_target_of(library);
    if (known == nullptr || &known->target != &target) {
        why = program + " is an " + target.name + " program, and " + library + " is not an " + target.name +
              " emulator library" + hint;
        return "";
    }
    // The emulated program may run in another directory.
    char absolute[PATH_MAX] = {};
    return realpath(library.c_str(), absolute) != nullptr ? std::string(absolute) : library;
}

void exec_foreign(const ForeignTarget &target, const std::string &library, const std::string &program,
                  char *const arguments[])
{
    std::vector<std::string> command = {target.qemu, "-L", target.library_root, "-E", "LD_PRELOAD=" + library,
                                        program};
    for (char *const *argument = arguments; *argument != nullptr; ++argument) {
        command.emplace_back(*argument);
    }
    std::vector<char *> argv(command.size() + 1, nullptr);  // ends in nullptr
    std::transform(command.begin(), command.end(), argv.begin(), [](std::string &word) { return &word[0]; });
    execvp(argv[0], argv.data());
}

}  // namespace piemu
