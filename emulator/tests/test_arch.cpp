// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The architecture step of the emulator, on this machine's architecture
// (x86-64 natively; arm64 and armhf under qemu-user): the bcm2835 library's
// own register accessors, run against a trapped page, reach the register
// model with the right offsets and values, and the program goes on after
// each access as if the page were the peripheral.
#include "arch.h"

#include <bcm2835.h>
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

namespace {

using piemu::arch::Fault;
using piemu::arch::Model;
using piemu::arch::Step;
using piemu::arch::TrappedPage;

constexpr uint32_t REGISTER_COUNT = 8;
constexpr size_t MAX_EVENTS = 8;

// What the model saw, in order.
struct Event {
    bool write;
    uint32_t offset;
    uint32_t value;
};

// The recording register model behind the page. Globals, because the model
// is called from the signal handler.
uint32_t registers[REGISTER_COUNT];  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
Event events[MAX_EVENTS];            // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
size_t event_count = 0;              // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
TrappedPage page{nullptr, 0};        // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
const char *refusal = nullptr;       // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
sigjmp_buf refused_exit;             // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
volatile sig_atomic_t refusal_expected = 0;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

void record(bool write, uint32_t offset, uint32_t value)
{
    if (event_count < MAX_EVENTS) {
        events[event_count++] = Event{write, offset, value};
    }
}

uint32_t model_read(uint32_t offset)
{
    const uint32_t value = registers[offset / sizeof(uint32_t)];
    record(false, offset, value);
    return value;
}

void model_write(uint32_t offset, uint32_t value)
{
    registers[offset / sizeof(uint32_t)] = value;
    record(true, offset, value);
}

constexpr Model MODEL{model_read, model_write};

void on_segv(int signo, siginfo_t *info, void *context)
{
    (void)signo;
    auto *uc = static_cast<ucontext_t *>(context);
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    const auto base = reinterpret_cast<uintptr_t>(page.base);
    if (address < base || address >= base + page.size) {
        (void)signal(SIGSEGV, SIG_DFL);  // a real crash: let it happen
        return;
    }
    const Fault fault{address, static_cast<uint32_t>(address - base), piemu::arch::fault_direction(*uc), uc};
    const char *why = nullptr;
    if (piemu::arch::perform_access(fault, MODEL, page, why) == Step::refused) {
        refusal = why;
        if (refusal_expected == 0) {
            // Should the reason not reach standard error, the exit status
            // still tells.
            [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, why, std::strlen(why));
            _exit(EXIT_FAILURE);
        }
        siglongjmp(refused_exit, 1);  // NOLINT(cert-err52-cpp)
    }
}

void on_trap(int signo, siginfo_t *info, void *context)
{
    (void)signo;
    (void)info;
    if (!piemu::arch::finish_single_step(*static_cast<ucontext_t *>(context), MODEL, page)) {
        (void)signal(SIGTRAP, SIG_DFL);
    }
}

class ArchTest : public testing::Test {
protected:
    void SetUp() override
    {
        page.size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void *mapped = mmap(nullptr, page.size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mapped, MAP_FAILED);
        page.base = static_cast<unsigned char *>(mapped);
        std::memset(registers, 0, sizeof registers);
        event_count = 0;
        refusal = nullptr;
        struct sigaction action = {};
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        action.sa_sigaction = on_segv;
        sigaction(SIGSEGV, &action, &old_segv_);
        action.sa_sigaction = on_trap;
        sigaction(SIGTRAP, &action, &old_trap_);
    }

    void TearDown() override
    {
        sigaction(SIGSEGV, &old_segv_, nullptr);
        sigaction(SIGTRAP, &old_trap_, nullptr);
        munmap(page.base, page.size);
    }

    static volatile uint32_t *reg(uint32_t offset)
    {
        return reinterpret_cast<volatile uint32_t *>(page.base + offset);
    }

private:
    struct sigaction old_segv_ = {};
    struct sigaction old_trap_ = {};
};

// One call of a library accessor, and what the model must see.
enum class Call { read, read_nb, write, write_nb, set_bits };

struct Case {
    const char *name;
    Call call;
    uint32_t offset;
    uint32_t before;    // the register's value before the call
    uint32_t value;     // written value, or the bits for set_bits
    uint32_t mask;      // set_bits only
    uint32_t returned;  // what a read returns
    uint32_t after;     // the register's value after the call
    size_t reads;
    size_t writes;
};

std::ostream &operator<<(std::ostream &out, const Case &c)
{
    return out << c.name;
}

class LibraryAccess : public ArchTest, public testing::WithParamInterface<Case> {};

TEST_P(LibraryAccess, reaches_the_model_and_carries_on)
{
    const Case &c = GetParam();
    registers[c.offset / sizeof(uint32_t)] = c.before;
    uint32_t returned = 0;
    switch (c.call) {
    case Call::read:
        returned = bcm2835_peri_read(reg(c.offset));
        break;
    case Call::read_nb:
        returned = bcm2835_peri_read_nb(reg(c.offset));
        break;
    case Call::write:
        bcm2835_peri_write(reg(c.offset), c.value);
        break;
    case Call::write_nb:
        bcm2835_peri_write_nb(reg(c.offset), c.value);
        break;
    case Call::set_bits:
        bcm2835_peri_set_bits(reg(c.offset), c.value, c.mask);
        break;
    }
    EXPECT_EQ(returned, c.returned);
    EXPECT_EQ(registers[c.offset / sizeof(uint32_t)], c.after);
    ASSERT_EQ(event_count, c.reads + c.writes);
    for (size_t i = 0; i < event_count; ++i) {
        EXPECT_EQ(events[i].offset, c.offset) << "access " << i;
        EXPECT_EQ(events[i].write, i >= c.reads) << "access " << i;  // reads first
    }
}

INSTANTIATE_TEST_SUITE_P(
    Accessors, LibraryAccess,
    testing::Values(
        Case{"read_C", Call::read, 0x00, 0x8000U, 0, 0, 0x8000U, 0x8000U, 1, 0},
        Case{"read_nb_FIFO_all_bits", Call::read_nb, 0x10, 0xFFFFFFFFU, 0, 0, 0xFFFFFFFFU, 0xFFFFFFFFU, 1, 0},
        Case{"write_S", Call::write, 0x04, 0, 0x302U, 0, 0, 0x302U, 0, 1},
        Case{"write_nb_FIFO", Call::write_nb, 0x10, 0, 0xA5U, 0, 0, 0xA5U, 0, 1},
        Case{"write_CLKT_top_bit", Call::write, 0x1C, 0, 0x80000000U, 0, 0, 0x80000000U, 0, 1},
        Case{"set_bits_C_clear", Call::set_bits, 0x00, 0x8001U, 0x20U, 0x30U, 0, 0x8021U, 1, 1},
        Case{"set_bits_C_done", Call::set_bits, 0x00, 0xFFFFU, 0x2U, 0x2U, 0, 0xFFFFU, 1, 1}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

TEST_F(ArchTest, registers_at_every_offset_keep_their_own_values)
{
    // Each register of the block written, then all read back, through the
    // library: the trapped page must not fold two offsets into one.
    constexpr uint32_t BLOCK_BYTES = REGISTER_COUNT * sizeof(uint32_t);
    constexpr uint32_t PATTERN = 0x5A000000U;
    for (uint32_t offset = 0; offset < BLOCK_BYTES; offset += sizeof(uint32_t)) {
        bcm2835_peri_write(reg(offset), PATTERN + offset);
    }
    for (uint32_t offset = 0; offset < BLOCK_BYTES; offset += sizeof(uint32_t)) {
        EXPECT_EQ(bcm2835_peri_read(reg(offset)), PATTERN + offset);
    }
    EXPECT_EQ(event_count, MAX_EVENTS);  // the log holds the eight writes
    EXPECT_EQ(refusal, nullptr);
}

TEST_F(ArchTest, a_byte_access_is_refused_with_a_reason_on_arm)
{
#if defined(__aarch64__) || defined(__arm__)
    volatile uint8_t byte = 0;
    refusal_expected = 1;
    if (sigsetjmp(refused_exit, 1) == 0) {  // NOLINT(cert-err52-cpp)
        byte = *reinterpret_cast<volatile uint8_t *>(page.base + 1);
    }
    refusal_expected = 0;
    (void)byte;
    ASSERT_NE(refusal, nullptr);
    EXPECT_NE(std::string(refusal).find("not a 32-bit LDR or STR"), std::string::npos) << refusal;
    EXPECT_EQ(event_count, 0U);
#else
    GTEST_SKIP() << "the single step on this architecture runs any instruction";
#endif
}

// On x86-64 the plain moves are performed without a single step; any
// other instruction still runs once under the trap flag: a store of an
// immediate and a byte load (movl $imm, (mem) and movzbl) reach the model.
TEST_F(ArchTest, other_instructions_take_the_single_step_on_x86_64)
{
#if defined(__x86_64__)
    constexpr uint32_t FIFO = 0x10;
    volatile uint32_t *const fifo = reg(FIFO);
    asm volatile("movl $0x1234abcd, (%0)" : : "r"(fifo) : "memory");
    EXPECT_EQ(registers[FIFO / sizeof(uint32_t)], 0x1234abcdU);
    const uint8_t low = *reinterpret_cast<volatile uint8_t *>(page.base + FIFO);
    EXPECT_EQ(low, 0xcdU);
    ASSERT_EQ(event_count, 2U);
    EXPECT_TRUE(events[0].write);
    EXPECT_FALSE(events[1].write);
    EXPECT_EQ(refusal, nullptr);
#else
    GTEST_SKIP() << "ARM decodes every access it performs";
#endif
}

}  // namespace
