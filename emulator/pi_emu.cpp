// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// pi-emu: runs a program on the emulated Raspberry Pi.
//
//   pi-emu PROGRAM [ARGUMENT...]
//
// Checks that the emulator can take the place of /dev/mem in PROGRAM (a
// dynamically linked executable that is neither setuid nor setgid, since the
// dynamic loader ignores LD_PRELOAD for those), puts libpiemu.so first in
// LD_PRELOAD and executes PROGRAM in its place. Settings come from the
// PIEMU_* environment variables (see docs/emulator.md).
#include "foreign.h"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

// A command of one thread: getenv, strerror and the rest are safe here, and
// a message that cannot be written to standard error has nowhere else to go.
// NOLINTBEGIN(concurrency-mt-unsafe,cert-err33-c)

namespace {

constexpr int REFUSED_STATUS = 125;
constexpr int NOT_FOUND_STATUS = 127;
constexpr const char SHIM_NAME[] = "libpiemu.so";

[[noreturn]] void refuse(const std::string &message, int status = REFUSED_STATUS)
{
    std::fprintf(stderr, "pi-emu: %s\n", message.c_str());
    std::exit(status);
}

std::string directory_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool is_file(const std::string &path)
{
    struct stat st = {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// PROGRAM as execvp would find it.
std::string resolve(const std::string &program)
{
    if (program.find('/') != std::string::npos) {
        return program;
    }
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t begin = 0;
    while (begin <= dirs.size()) {
        size_t end = dirs.find(':', begin);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        const std::string dir = end == begin ? "." : dirs.substr(begin, end - begin);
        std::string candidate = dir;
        candidate += '/';
        candidate += program;
        if (is_file(candidate) && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        begin = end + 1;
    }
    refuse("program not found: " + program, NOT_FOUND_STATUS);
}

// What pi-emu needs to know of an ELF file.
struct ElfFacts {
    bool elf = false;
    unsigned char elf_class = 0;
    uint16_t type = 0;
    uint16_t machine = 0;
    bool interpreter = false;  // PT_INTERP: a dynamic loader, so LD_PRELOAD works
    bool dynamic = false;      // PT_DYNAMIC
    bool intact = false;       // every program header could be read
};

template <typename Ehdr, typename Phdr>
void read_headers(std::ifstream &file, ElfFacts &facts)
{
    Ehdr header{};
    file.seekg(0);
    if (!file.read(reinterpret_cast<char *>(&header), sizeof header)) {
        return;
    }
    facts.type = header.e_type;
    facts.machine = header.e_machine;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Phdr program_header{};
        file.seekg(static_cast<std::streamoff>(header.e_phoff + uint64_t{i} * header.e_phentsize));
        if (!file.read(reinterpret_cast<char *>(&program_header), sizeof program_header)) {
            return;
        }
        facts.interpreter = facts.interpreter || program_header.p_type == PT_INTERP;
        facts.dynamic = facts.dynamic || program_header.p_type == PT_DYNAMIC;
    }
    facts.intact = header.e_phnum > 0;
}

ElfFacts elf_facts(const std::string &path)
{
    ElfFacts facts;
    std::ifstream file(path, std::ios::binary);
    unsigned char ident[EI_NIDENT] = {};
    if (!file.read(reinterpret_cast<char *>(ident), sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
        return facts;
    }
    facts.elf = true;
    facts.elf_class = ident[EI_CLASS];
    if (facts.elf_class == ELFCLASS64) {
        read_headers<Elf64_Ehdr, Elf64_Phdr>(file, facts);
    } else {
        read_headers<Elf32_Ehdr, Elf32_Phdr>(file, facts);
    }
    return facts;
}

bool is_script(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    char start[2] = {};
    return file.read(start, sizeof start) && start[0] == '#' && start[1] == '!';
}

void check_program(const std::string &path)
{
    struct stat st = {};
    if (stat(path.c_str(), &st) != 0) {
        refuse("cannot run " + path + ": " + std::strerror(errno), NOT_FOUND_STATUS);
    }
    if ((st.st_mode & (S_ISUID | S_ISGID)) != 0) {
        refuse(path + " is setuid or setgid: the loader would ignore the emulator, "
                      "and the program would reach the real /dev/mem");
    }
    if (is_script(path)) {
        return;  // its interpreter is a dynamic program of this machine
    }
    const ElfFacts facts = elf_facts(path);
    if (!facts.elf) {
        refuse(path + " is neither an ELF executable nor a script");
    }
    if (!facts.interpreter) {
        refuse(path + " is statically linked: the emulator cannot take the place of /dev/mem in it");
    }
}

// The loader skips a preload it cannot use with a warning and runs the
// program anyway, on the real platform: the library must be a shared object
// for the program's processor (for a script, for this machine's).
void check_library(const std::string &library, const std::string &program)
{
    const ElfFacts lib = elf_facts(library);
    const ElfFacts target = elf_facts(is_script(program) ? "/proc/self/exe" : program);
    if (lib.elf && (lib.machine != target.machine || lib.elf_class != target.elf_class)) {
        refuse(library + " is built for another processor than " + program +
               ": it cannot take the place of /dev/mem in it");
    }
    // A position-independent executable is ET_DYN too, but asks for a loader.
    if (!lib.elf || lib.type != ET_DYN || !lib.dynamic || !lib.intact || lib.interpreter) {
        refuse(library + " is not a shared library the loader can use: it cannot take the place of /dev/mem");
    }
}

// libpiemu.so beside this command (the build tree, or an install), else
// where the build put it, or PIEMU_LIBRARY.
std::string find_shim()
{
    std::vector<std::string> candidates;
    if (const char *chosen = std::getenv("PIEMU_LIBRARY")) {
        candidates.emplace_back(chosen);
    } else {
        char self[PATH_MAX] = {};
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) {
            candidates.push_back(directory_of(std::string(self, static_cast<size_t>(n))) + "/" + SHIM_NAME);
        }
        candidates.emplace_back(PIEMU_BUILT_LIBRARY);
    }
    const auto found = std::find_if(candidates.begin(), candidates.end(), is_file);
    if (found != candidates.end()) {
        char absolute[PATH_MAX] = {};
        return realpath(found->c_str(), absolute) != nullptr ? absolute : *found;
    }
    refuse("cannot find the emulator library " + candidates.front());
}

}  // namespace

int main(int argc, char *argv[])
{
    int first = 1;
    if (first < argc && std::strcmp(argv[first], "--") == 0) {
        ++first;
    }
    if (first >= argc || argv[first][0] == '-') {
        std::fprintf(stderr,
                     "usage: pi-emu PROGRAM [ARGUMENT...]\n"
                     "Runs PROGRAM on an emulated Raspberry Pi with a TSL2581 at I2C address 0x39.\n"
                     "Settings: PIEMU_SCENARIO, PIEMU_SENSOR_ID, PIEMU_TIME_SCALE, PIEMU_FAULTS,\n"
                     "PIEMU_SEED, PIEMU_NON_ROOT, PIEMU_BOARD, PIEMU_TRACE, PIEMU_LOCK_DIR; the sensor itself:\n"
                     "PIEMU_OSCILLATOR, PIEMU_CYCLE_LIMIT, PIEMU_SENSOR_LEFT_ON; the kernel's I2C:\n"
                     "PIEMU_KERNEL_VERSION (6.12, the default: no /sys/class/i2c-adapter; or 6.1),\n"
                     "PIEMU_KERNEL_I2C, PIEMU_I2C_BUS, PIEMU_I2C_DEV, PIEMU_I2C_ACCESS, PIEMU_I2C_DRIVER,\n"
                     "PIEMU_I2C_HZ, PIEMU_STRICT_DEVMEM (see docs/emulator.md).\n");
        return 2;
    }
    const std::string program = resolve(argv[first]);
    check_program(program);
    // An arm64 or armhf build on a PC runs under qemu-user (see foreign.h).
    const piemu::ForeignTarget *foreign = piemu::foreign_target_of(program);
    std::string why;
    const std::string shim = foreign != nullptr ? piemu::foreign_library(*foreign, program, why) : find_shim();
    if (shim.empty()) {
        refuse(why);
    }
    check_library(shim, program);

    // First in LD_PRELOAD, so that nothing else comes between the program and it.
    const char *preload = std::getenv("LD_PRELOAD");
    const std::string value = preload != nullptr && *preload != '\0' ? shim + ":" + preload : shim;
    if (foreign == nullptr) {
        setenv("LD_PRELOAD", value.c_str(), 1);
    }
    // A fresh trace per run; each process under the emulator appends to it.
    if (const char *trace = std::getenv("PIEMU_TRACE")) {
        std::ofstream truncate(trace, std::ios::trunc);
        if (!truncate) {
            refuse(std::string("cannot write the trace file ") + trace);
        }
    }
    if (foreign != nullptr) {
        piemu::exec_foreign(*foreign, shim, program, argv + first + 1);
        refuse(std::string("cannot run ") + foreign->qemu + " (sudo apt-get install qemu-user): " + std::strerror(errno),
               NOT_FOUND_STATUS);
    }
    execv(program.c_str(), argv + first);
    refuse("cannot run " + program + ": " + std::strerror(errno), NOT_FOUND_STATUS);
}

// NOLINTEND(concurrency-mt-unsafe,cert-err33-c)
