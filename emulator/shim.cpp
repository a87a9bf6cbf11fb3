// libpiemu.so: the emulated Raspberry Pi, loaded with LD_PRELOAD into an
// unmodified program linked with the bcm2835 library. It takes the place of
// the platform under the program and the library: the board's device tree,
// the root check, /dev/mem and /dev/gpiomem and their mappings, and the
// pauses. The peripheral area is ordinary memory except the BSC1 page,
// which stays inaccessible: each access to it faults and is carried out
// against the BSC register model (see arch.h), behind which sits the
// TSL2581 model.
#include "arch.h"
#include "bsc.h"
#include "bus.h"
#include "settings.h"
#include "trace.h"
#include "tsl2581_device.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <new>
#include <string>
#include <string_view>

namespace piemu {
namespace {

constexpr const char DEV_MEM[] = "/dev/mem";
constexpr const char DEV_GPIOMEM[] = "/dev/gpiomem";
// The device tree, under both of its names; nothing of the machine's own
// is ever read through them.
constexpr const char *DEVICE_TREE_ROOTS[] = {"/proc/device-tree/", "/sys/firmware/devicetree/base/"};
constexpr const char SOC_RANGES[] = "soc/ranges";
constexpr const char COMPATIBLE_FILE[] = "compatible";
constexpr const char MODEL_FILE[] = "model";

// Offsets from the peripheral base (BCM2835 ARM Peripherals).
constexpr uintptr_t GPIO_OFFSET = 0x200000;
constexpr uintptr_t BSC1_OFFSET = 0x804000;
// GPFSEL0: FSEL9:29-27 | ... | FSEL3:11-9 | FSEL2:8-6 | FSEL1:5-3 | FSEL0:2-0
constexpr unsigned GPFSEL_BITS = 3;
constexpr uint32_t GPFSEL_MASK = 7;
constexpr unsigned SDA1_PIN = 2;
constexpr unsigned SCL1_PIN = 3;

// The Linux character device of /dev/mem: major 1, minor 1.
constexpr unsigned MEM_MAJOR = 1;
constexpr unsigned MEM_MINOR = 1;

constexpr uid_t EMULATED_USER = 1000;
constexpr int REFUSED_STATUS = 125;
constexpr size_t MAX_REGIONS = 4;
constexpr unsigned CELL_BYTES = 4;
constexpr unsigned BITS_PER_BYTE = 8;
constexpr uint32_t BYTE_MASK = 0xFF;
constexpr unsigned OFFSET_DIGITS = 8;
constexpr unsigned ID_DIGITS = 2;
constexpr uint64_t NS_PER_S = 1000000000;

struct Region {
    bool used = false;
    bool gpiomem = false;
    unsigned char *base = nullptr;
    size_t size = 0;
};

// Everything the emulator holds, built once at load and never destroyed:
// the program may still touch the peripherals from its exit handlers.
struct Emulator {
    Settings settings;
    Tsl2581Device device;
    EmulatedBus bus;
    Bsc bsc;
    uint64_t start_ns;
    int mem_fd = -1;
    int gpiomem_fd = -1;
    Region regions[MAX_REGIONS];
    arch::TrappedPage page{nullptr, 0};
    unsigned char *bsc_base = nullptr;
    volatile uint32_t *gpfsel0 = nullptr;
    uint32_t reported_functions = ~0U;
    uint64_t accesses = 0;  // trapped register accesses since the last pause
    unsigned char ranges[sizeof(BoardLayout::ranges_cells)] = {};

    Emulator(const Settings &s, uint64_t now)
        : settings(s), device(settings.sensor_id, settings.scenario),
          bus(device, settings.faults, settings.seed), bsc(bus), start_ns(now)
    {
    }
};

alignas(Emulator) unsigned char emulator_storage[sizeof(Emulator)];
Emulator *emu = nullptr;

// ---- the real functions below the interposers -------------------------

template <typename Function>
Function real(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char *, int, ...);
using CloseFn = int (*)(int);
using MmapFn = void *(*)(void *, size_t, int, int, int, off_t);
using MunmapFn = int (*)(void *, size_t);
using FopenFn = FILE *(*)(const char *, const char *);
using NanosleepFn = int (*)(const timespec *, timespec *);

// Looked up at load, not at the call: the program may release its mapping
// from a signal handler (its stop when the bus holds it), where dlsym may
// not run. The interposer below is safe there: it builds its trace lines
// on the stack and writes them with write(2).
MunmapFn real_munmap = nullptr;

uint64_t monotonic_ns()
{
    timespec now{};
    // Cannot fail: the clock exists on every Linux and now is writable.
    static_cast<void>(clock_gettime(CLOCK_MONOTONIC, &now));
    return static_cast<uint64_t>(now.tv_sec) * NS_PER_S + static_cast<uint64_t>(now.tv_nsec);
}

// Emulated time: real time since load, divided by the time scale, so that
// pauses, integrations and bus time shrink together.
uint64_t emulated_ns()
{
    const double real_ns = static_cast<double>(monotonic_ns() - emu->start_ns);
    return static_cast<uint64_t>(real_ns / emu->settings.time_scale);
}

[[noreturn]] void refuse(const char *what, const char *detail)
{
    say("pi-emu: ");
    say(what);
    if (detail != nullptr) {
        say(": ");
        say(detail);
    }
    say("\n");
    _exit(REFUSED_STATUS);
}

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

// ---- GPIO function select, reported when it changes -------------------

const char *function_name(uint32_t code)
{
    static const char *const NAMES[] = {"input", "output", "alt5", "alt4", "alt0", "alt1", "alt2", "alt3"};
    return NAMES[code & GPFSEL_MASK];
}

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

// ---- the register model behind the trapped page -----------------------

uint32_t model_read(uint32_t offset) { return emu->bsc.read(offset, emulated_ns()); }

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
        TraceLine("div").dec("value", emu->bsc.divider()).millis("t", now).emit();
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

void install_handlers()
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

// ---- files and mappings -------------------------------------------------

// The file below a device tree root that `path` names, or nullptr.
const char *device_tree_file(const char *path)
{
    for (const char *root : DEVICE_TREE_ROOTS) {
        const size_t length = std::strlen(root);
        if (std::strncmp(path, root, length) == 0) {
            return path + length;
        }
    }
    return nullptr;
}

// What the board's device tree holds at `file` (below a root), traced as
// it is read; empty when the board has no such file. soc/ranges is what
// the library reads; compatible and model are the board's own strings.
std::string_view device_tree_content(const char *path, const char *file)
{
    const BoardLayout &layout = board_layout(emu->settings.board);
    if (std::strcmp(file, SOC_RANGES) == 0) {
        TraceLine("ranges").text("board", layout.name).millis("t", emulated_ns()).emit();
        // Big-endian 32-bit cells, as the device tree has them.
        for (unsigned i = 0; i < layout.cell_count; ++i) {
            for (unsigned b = 0; b < CELL_BYTES; ++b) {
                emu->ranges[i * CELL_BYTES + b] = static_cast<unsigned char>(
                    (layout.ranges_cells[i] >> (BITS_PER_BYTE * (CELL_BYTES - 1 - b))) & BYTE_MASK);
            }
        }
        return {reinterpret_cast<const char *>(emu->ranges), static_cast<size_t>(layout.cell_count) * CELL_BYTES};
    }
    TraceLine("devicetree").text("path", path).millis("t", emulated_ns()).emit();
    if (std::strcmp(file, COMPATIBLE_FILE) == 0) {
        return layout.compatible;
    }
    if (std::strcmp(file, MODEL_FILE) == 0) {
        return layout.model;
    }
    return {};
}

FILE *fopen_device_tree(const char *path, const char *file)
{
    const std::string_view content = device_tree_content(path, file);
    if (content.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    // Opened for reading only: the content is never written through it.
    return fmemopen(const_cast<char *>(content.data()), content.size(), "rb");
}

// For open(): a memory file with the content, so that any program (cat,
// a shell's redirection) reads the emulated board's device tree.
int open_device_tree(const char *path, const char *file, int flags)
{
    if ((flags & O_ACCMODE) != O_RDONLY) {
        errno = EACCES;
        return -1;
    }
    const std::string_view content = device_tree_content(path, file);
    if (content.empty()) {
        errno = ENOENT;
        return -1;
    }
    const int fd = memfd_create("devicetree", (flags & O_CLOEXEC) != 0 ? MFD_CLOEXEC : 0U);
    if (fd < 0) {
        return -1;
    }
    if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()) ||
        lseek(fd, 0, SEEK_SET) != 0) {
        const int error = errno;
        real<CloseFn>("close")(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool is_real_mem_device(int fd)
{
    struct stat st = {};
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == MEM_MAJOR &&
           minor(st.st_rdev) == MEM_MINOR;
}

int open_emulated(const char *path, bool gpiomem)
{
    if (!gpiomem && emu->settings.non_root) {
        errno = EACCES;  // as for any user but root
        return -1;
    }
    // Any harmless descriptor will do: mmap() of it is answered here.
    const int fd = real<OpenFn>("open")("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    (gpiomem ? emu->gpiomem_fd : emu->mem_fd) = fd;
    TraceLine("open").text("path", path).dec("fd", static_cast<uint64_t>(fd)).millis("t", emulated_ns()).emit();
    return fd;
}

int open_any(const char *path, int flags, mode_t mode)
{
    if (path != nullptr && (std::strcmp(path, DEV_MEM) == 0 || std::strcmp(path, DEV_GPIOMEM) == 0)) {
        if (emu == nullptr) {
            errno = EACCES;  // not set up yet: never the real device
            return -1;
        }
        return open_emulated(path, std::strcmp(path, DEV_GPIOMEM) == 0);
    }
    const char *file = emu != nullptr && path != nullptr ? device_tree_file(path) : nullptr;
    if (file != nullptr) {
        return open_device_tree(path, file, flags);
    }
    const int fd = real<OpenFn>("open")(path, flags, mode);
    if (fd >= 0 && is_real_mem_device(fd)) {
        // Another name of the machine's own /dev/mem: never hand it out.
        real<CloseFn>("close")(fd);
        say("pi-emu: refused to open the machine's real /dev/mem\n");
        errno = EACCES;
        return -1;
    }
    return fd;
}

Region *find_region(const void *base)
{
    Region *const end = std::end(emu->regions);
    Region *const found =
        std::find_if(std::begin(emu->regions), end, [base](const Region &r) { return r.used && r.base == base; });
    return found == end ? nullptr : found;
}

void *map_emulated(void *address, size_t length, int prot, int flags, bool gpiomem, off_t offset)
{
    Region *const slot =
        std::find_if(std::begin(emu->regions), std::end(emu->regions), [](const Region &r) { return !r.used; });
    if (slot == std::end(emu->regions)) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    // Ordinary memory stands for the registers, zero as after reset.
    void *mapped = real<MmapFn>("mmap")(address, length, prot, (flags & MAP_FIXED) | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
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

// ---- set-up at load -------------------------------------------------------

// Every call the library makes to reach the platform must end up here; if
// another object comes first in the search order, the program would reach
// the real platform.
void check_interposition()
{
    static const char *const NAMES[] = {"open", "open64", "close", "mmap", "munmap", "fopen", "geteuid", "nanosleep"};
    Dl_info self = {};
    if (dladdr(reinterpret_cast<void *>(&check_interposition), &self) == 0 || self.dli_fname == nullptr) {
        refuse("cannot find its own library", nullptr);
    }
    for (const char *name : NAMES) {
        Dl_info found = {};
        void *symbol = dlsym(RTLD_DEFAULT, name);
        if (symbol == nullptr || dladdr(symbol, &found) == 0 || found.dli_fname == nullptr ||
            std::strcmp(found.dli_fname, self.dli_fname) != 0) {
            const std::string detail = std::string(name) + "() resolves to " +
                                       (found.dli_fname != nullptr ? found.dli_fname : "nothing") +
                                       ", not to the emulator; it cannot take the place of /dev/mem";
            refuse("refusing to start", detail.c_str());
        }
    }
}

void load()
{
    Settings settings;
    std::string error;
    // Read once at load, before the program can start a thread.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    if (!parse_settings([](const char *name) -> const char * { return getenv(name); }, settings, error)) {
        refuse(error.c_str(), nullptr);
    }
    check_interposition();
    real_munmap = real<MunmapFn>("munmap");
    if (!settings.trace_path.empty() && !trace_open(settings.trace_path.c_str())) {
        // NOLINTNEXTLINE(concurrency-mt-unsafe): at load, one thread
        refuse(("cannot open the trace file " + settings.trace_path).c_str(), std::strerror(errno));
    }
    emu = new (emulator_storage) Emulator(settings, monotonic_ns());
    install_handlers();

    char scale[32];
    (void)snprintf(scale, sizeof scale, "%g", settings.time_scale);
    TraceLine("start")
        .dec("pid", static_cast<uint64_t>(getpid()))
        .text("board", board_layout(settings.board).name)
        .text("scenario", settings.scenario_text.c_str())
        .hex("id", settings.sensor_id, ID_DIGITS)
        .text("scale", scale)
        .text("user", settings.non_root ? "non-root" : "root")
        .millis("t", 0)
        .emit();
}

struct Loader {
    Loader() noexcept { load(); }
    ~Loader()
    {
        const auto mapped = std::count_if(std::begin(emu->regions), std::end(emu->regions),
                                          [](const Region &r) { return r.used; });
        TraceLine("exit").dec("mapped", static_cast<uint64_t>(mapped)).millis("t", emulated_ns()).emit();
    }
    Loader(const Loader &) = delete;
    Loader &operator=(const Loader &) = delete;
};
const Loader loader;

}  // namespace
}  // namespace piemu

// ---- the interposers --------------------------------------------------------

using namespace piemu;  // NOLINT(google-build-using-namespace)

extern "C" {

int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    return open_any(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    return open_any(path, flags, mode);
}

int close(int fd)
{
    if (emu != nullptr && fd >= 0) {
        if (fd == emu->mem_fd) {
            emu->mem_fd = -1;
        }
        if (fd == emu->gpiomem_fd) {
            emu->gpiomem_fd = -1;
        }
    }
    return real<CloseFn>("close")(fd);
}

void *mmap(void *address, size_t length, int prot, int flags, int fd, off_t offset)
{
    if (emu != nullptr && fd >= 0 && (fd == emu->mem_fd || fd == emu->gpiomem_fd)) {
        return map_emulated(address, length, prot, flags, fd == emu->gpiomem_fd, offset);
    }
    return real<MmapFn>("mmap")(address, length, prot, flags, fd, offset);
}

void *mmap64(void *address, size_t length, int prot, int flags, int fd, off64_t offset)
{
    return mmap(address, length, prot, flags, fd, static_cast<off_t>(offset));
}

int munmap(void *address, size_t length)
{
    Region *region = emu != nullptr ? find_region(address) : nullptr;
    if (region != nullptr) {
        report_gpio(true);  // the pins as the program leaves them
        TraceLine("unmap")
            .text("path", region->gpiomem ? DEV_GPIOMEM : DEV_MEM)
            .millis("t", emulated_ns())
            .emit();
        if (!region->gpiomem) {
            emu->page = arch::TrappedPage{nullptr, 0};
            emu->bsc_base = nullptr;
        }
        emu->gpfsel0 = nullptr;
        region->used = false;
    }
    return (real_munmap != nullptr ? real_munmap : real<MunmapFn>("munmap"))(address, length);
}

FILE *fopen(const char *path, const char *mode)
{
    const char *file = emu != nullptr && path != nullptr ? device_tree_file(path) : nullptr;
    if (file != nullptr) {
        return fopen_device_tree(path, file);
    }
    return real<FopenFn>("fopen")(path, mode);
}

FILE *fopen64(const char *path, const char *mode) { return fopen(path, mode); }

uid_t geteuid(void)
{
    return emu != nullptr && emu->settings.non_root ? EMULATED_USER : 0;
}

int nanosleep(const timespec *request, timespec *remaining)
{
    if (emu == nullptr || request == nullptr) {
        return real<NanosleepFn>("nanosleep")(request, remaining);
    }
    const uint64_t ns = static_cast<uint64_t>(request->tv_sec) * NS_PER_S + static_cast<uint64_t>(request->tv_nsec);
    // The line first: the program's SIGINT handler may leave the sleep
    // with a longjmp, and nothing may be half done then.
    report_gpio(false);
    TraceLine("pause")
        .millis("ms", ns)
        .micros("bus_us", emu->bus.take_bus_ns())
        .dec("accesses", emu->accesses)
        .millis("t", emulated_ns())
        .emit();
    emu->accesses = 0;
    const auto scaled = static_cast<uint64_t>(static_cast<double>(ns) * emu->settings.time_scale);
    const timespec real_request = {static_cast<time_t>(scaled / NS_PER_S), static_cast<long>(scaled % NS_PER_S)};
    timespec real_remaining = {0, 0};
    const int result = real<NanosleepFn>("nanosleep")(&real_request, &real_remaining);
    if (result != 0 && remaining != nullptr) {
        const auto left = static_cast<uint64_t>(
            static_cast<double>(static_cast<uint64_t>(real_remaining.tv_sec) * NS_PER_S +
                                static_cast<uint64_t>(real_remaining.tv_nsec)) /
            emu->settings.time_scale);
        remaining->tv_sec = static_cast<time_t>(left / NS_PER_S);
        remaining->tv_nsec = static_cast<long>(left % NS_PER_S);
    }
    return result;
}

}  // extern "C"
