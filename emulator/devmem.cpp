// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
#include "devmem.h"

#include "emulator.h"
#include "trace.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace piemu {
namespace {

constexpr const char DEV_MEM[] = "/dev/mem";
constexpr const char DEV_GPIOMEM[] = "/dev/gpiomem";

// Offsets from the peripheral base (BCM2835 ARM Peripherals).
constexpr uintptr_t GPIO_OFFSET = 0x200000;
constexpr uintptr_t BSC1_OFFSET = 0x804000;
// GPFSEL0: FSEL9:29-27 | ... | FSEL3:11-9 | FSEL2:8-6 | FSEL1:5-3 | FSEL0:2-0
constexpr unsigned GPFSEL_BITS = 3;
constexpr uint32_t GPFSEL_MASK = 7;
constexpr uint32_t GPFSEL_ALT0 = 4;
constexpr unsigned SDA1_PIN = 2;
constexpr unsigned SCL1_PIN = 3;

// The Linux character device of /dev/mem: major 1, minor 1.
constexpr unsigned MEM_MAJOR = 1;
constexpr unsigned MEM_MINOR = 1;

constexpr unsigned ID_DIGITS = 2;
constexpr unsigned OFFSET_DIGITS = 8;
constexpr unsigned REGISTER_DIGITS = 2;

// In a signal handler nothing can be undone: stop the program on the spot.
[[noreturn]] void abort_access(const char *why)
{
    say("pi-emu: cannot emulate this access to the I2C master: ");
    say(why);
    say("\n");
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigaction(SIGABRT, &action, nullptr);
    abort();
}

// While the kernel's driver owns BSC1, the program has no business there:
// on a real Pi its accesses would interleave with the kernel's transfers.
[[noreturn]] void refuse_owned_access(uint32_t offset)
{
    TraceLine("bsc-refused").hex("offset", offset, REGISTER_DIGITS).millis("t", emulated_ns()).emit();
    say("pi-emu: the program accessed the I2C master's registers, which the kernel's I2C driver owns "
        "(PIEMU_KERNEL_I2C=1): stopped\n");
    _exit(REFUSED_STATUS);
}

const char *function_name(uint32_t code)
{
    static const char *const NAMES[] = {"input", "output", "alt5", "alt4", "alt0", "alt1", "alt2", "alt3"};
    return NAMES[code & GPFSEL_MASK];
}

// ---- the register model behind the trapped page -----------------------

uint32_t model_read(uint32_t offset)
{
    // On the own clock a transfer takes its time on the wire as soon as
    // the library looks at the master again.
    advance_to(emu->bsc.busy_until());
    return emu->bsc.read(offset, emulated_ns());
}

void model_write(uint32_t offset, uint32_t value)
{
    const uint64_t now = emulated_ns();
    if (offset == BSC_C && (value & BSC_C_ST) != 0) {
        report_gpio(false);  // the pins as they are for this transfer
    }
    emu->bsc.write(offset, value, now);
    if (offset == BSC_A) {
        TraceLine("addr").hex("value", emu->bsc.slave_address(), ID_DIGITS).millis("t", now).emit();
    } else if (offset == BSC_DIV) {
        TraceLine("div").dec("value", emu->bsc.divider()).dec("scl_hz", emu->bsc.scl_hz()).millis("t", now).emit();
    }
}

const arch::Model MODEL = {model_read, model_write};

// The signature sigaction() asks of a handler.
// cppcheck-suppress constParameterCallback
void on_segv(int signo, siginfo_t *info, void *context)
{
    (void)signo;
    auto *uc = static_cast<ucontext_t *>(context);
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    const auto page = reinterpret_cast<uintptr_t>(emu->page.base);
    if (emu->page.base == nullptr || address < page || address >= page + emu->page.size) {
        // Not the emulator's: the program's own fault takes its default
        // action when the instruction runs again.
        struct sigaction action = {};
        action.sa_handler = SIG_DFL;
        sigaction(SIGSEGV, &action, nullptr);
        return;
    }
    const auto bsc = reinterpret_cast<uintptr_t>(emu->bsc_base);
    if (address < bsc || !Bsc::is_register(static_cast<uint32_t>(address - bsc))) {
        abort_access("not a 32-bit register of the BSC");
    }
    if (emu->settings.kernel.header_i2c) {
        refuse_owned_access(static_cast<uint32_t>(address - bsc));
    }
    const arch::Fault fault{address, static_cast<uint32_t>(address - bsc), arch::fault_direction(*uc), uc};
    ++emu->accesses;
    const char *why = "unknown";
    if (arch::perform_access(fault, MODEL, emu->page, why) == arch::Step::refused) {
        abort_access(why);
    }
}

void on_trap(int signo, siginfo_t *info, void *context)
{
    (void)info;
    if (!arch::finish_single_step(*static_cast<ucontext_t *>(context), MODEL, emu->page)) {
        struct sigaction action = {};
        action.sa_handler = SIG_DFL;
        sigaction(SIGTRAP, &action, nullptr);
        (void)raise(signo);
    }
}

Region *find_region(const void *base)
{
    Region *const end = std::end(emu->regions);
    Region *const found =
        std::find_if(std::begin(emu->regions), end, [base](const Region &r) { return r.used && r.base == base; });
    return found == end ? nullptr : found;
}

}  // namespace

void report_gpio(bool always)
{
    if (emu->gpfsel0 == nullptr) {
        return;
    }
    const uint32_t gpfsel0 = *emu->gpfsel0;
    const uint32_t functions = (gpfsel0 >> (SDA1_PIN * GPFSEL_BITS)) & ((GPFSEL_MASK << GPFSEL_BITS) | GPFSEL_MASK);
    if (!always && functions == emu->reported_functions) {
        return;
    }
    emu->reported_functions = functions;
    TraceLine("gpio")
        .text("pin2", function_name(gpfsel0 >> (SDA1_PIN * GPFSEL_BITS)))
        .text("pin3", function_name(gpfsel0 >> (SCL1_PIN * GPFSEL_BITS)))
        .millis("t", emulated_ns())
        .emit();
}

void install_trap_handlers()
{
    struct sigaction action = {};
    action.sa_flags = SA_SIGINFO;
    // The program's SIGINT handler never runs inside the emulator's.
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    action.sa_sigaction = on_segv;
    sigaction(SIGSEGV, &action, nullptr);
    action.sa_sigaction = on_trap;
    sigaction(SIGTRAP, &action, nullptr);
}

bool is_devmem_path(const char *path)
{
    return path != nullptr && (std::strcmp(path, DEV_MEM) == 0 || std::strcmp(path, DEV_GPIOMEM) == 0);
}

int open_devmem(const char *path)
{
    if (emu == nullptr) {
        errno = EACCES;  // not set up yet: never the real device
        return -1;
    }
    const bool gpiomem = std::strcmp(path, DEV_GPIOMEM) == 0;
    if (!gpiomem && emu->settings.non_root) {
        errno = EACCES;  // as for any user but root
        return -1;
    }
    // Any harmless descriptor will do: mmap() of it is answered here.
    const int fd = real_calls().open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    (gpiomem ? emu->gpiomem_fd : emu->mem_fd) = fd;
    TraceLine("open").text("path", path).dec("fd", static_cast<uint64_t>(fd)).millis("t", emulated_ns()).emit();
    return fd;
}

bool is_devmem_fd(int fd) { return emu != nullptr && fd >= 0 && (fd == emu->mem_fd || fd == emu->gpiomem_fd); }

void forget_devmem_fd(int fd)
{
    if (emu != nullptr && fd >= 0) {
        if (fd == emu->mem_fd) {
            emu->mem_fd = -1;
        }
        if (fd == emu->gpiomem_fd) {
            emu->gpiomem_fd = -1;
        }
    }
}

const char *real_device(int fd)
{
    struct stat st = {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        return nullptr;
    }
    if (major(st.st_rdev) == MEM_MAJOR && minor(st.st_rdev) == MEM_MINOR) {
        return "/dev/mem";
    }
    if (major(st.st_rdev) == I2C_DEV_MAJOR) {
        return "I2C device";
    }
    return nullptr;
}

void *map_devmem(void *address, size_t length, int prot, int flags, int fd, off_t offset)
{
    const bool gpiomem = fd == emu->gpiomem_fd;
    if (!gpiomem && emu->settings.kernel.strict_devmem) {
        // CONFIG_IO_STRICT_DEVMEM: the peripherals the kernel's drivers
        // have claimed (GPIO, among others) cannot be mapped.
        TraceLine("map-refused")
            .text("path", DEV_MEM)
            .hex("offset", static_cast<uint32_t>(offset), OFFSET_DIGITS)
            .hex("size", static_cast<uint32_t>(length), OFFSET_DIGITS)
            .text("error", errno_name(EPERM))
            .millis("t", emulated_ns())
            .emit();
        errno = EPERM;
        return MAP_FAILED;
    }
    Region *const slot =
        std::find_if(std::begin(emu->regions), std::end(emu->regions), [](const Region &r) { return !r.used; });
    if (slot == std::end(emu->regions)) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    // Ordinary memory stands for the registers, zero as after reset.
    void *mapped =
        real_calls().mmap(address, length, prot, (flags & MAP_FIXED) | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return MAP_FAILED;
    }
    auto *base = static_cast<unsigned char *>(mapped);
    *slot = Region{true, gpiomem, base, length};
    TraceLine("map")
        .text("path", gpiomem ? DEV_GPIOMEM : DEV_MEM)
        .hex("offset", static_cast<uint32_t>(offset), OFFSET_DIGITS)
        .hex("size", static_cast<uint32_t>(length), OFFSET_DIGITS)
        .millis("t", emulated_ns())
        .emit();

    // /dev/gpiomem starts at the GPIO block; /dev/mem at the peripheral base.
    const uintptr_t gpio = gpiomem ? 0 : GPIO_OFFSET;
    if (gpio + sizeof(uint32_t) <= length) {
        emu->gpfsel0 = reinterpret_cast<volatile uint32_t *>(base + gpio);
        if (emu->settings.kernel.header_i2c && (prot & PROT_WRITE) != 0) {
            // The kernel's pinctrl gave GPIO 2 and 3 to the I2C master.
            *emu->gpfsel0 = (GPFSEL_ALT0 << (SDA1_PIN * GPFSEL_BITS)) | (GPFSEL_ALT0 << (SCL1_PIN * GPFSEL_BITS));
        }
    }
    if (!gpiomem && BSC1_OFFSET + BSC_REGISTER_SPAN <= length) {
        const auto page_size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        emu->bsc_base = base + BSC1_OFFSET;
        emu->page.base = base + (BSC1_OFFSET & ~(page_size - 1));
        emu->page.size = page_size;
        if (mprotect(emu->page.base, emu->page.size, PROT_NONE) != 0) {
            refuse("cannot protect the I2C master's page", std::strerror(errno));  // NOLINT(concurrency-mt-unsafe)
        }
    }
    report_gpio(true);
    return mapped;
}

bool release_devmem(const void *address)
{
    Region *region = emu != nullptr ? find_region(address) : nullptr;
    if (region == nullptr) {
        return false;
    }
    report_gpio(true);  // the pins as the program leaves them
    TraceLine("unmap").text("path", region->gpiomem ? DEV_GPIOMEM : DEV_MEM).millis("t", emulated_ns()).emit();
    if (!region->gpiomem) {
        emu->page = arch::TrappedPage{nullptr, 0};
        emu->bsc_base = nullptr;
    }
    emu->gpfsel0 = nullptr;
    region->used = false;
    return true;
}

size_t devmem_mappings()
{
    return static_cast<size_t>(
        std::count_if(std::begin(emu->regions), std::end(emu->regions), [](const Region &r) { return r.used; }));
}

}  // namespace piemu
