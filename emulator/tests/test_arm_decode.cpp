// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The ARM load/store decoder: every form that Debian's arm64 and armhf
// builds of libbcm2835.a use on peripheral registers (encodings taken from
// the library's disassembly) is decoded exactly; the neighbouring forms the
// library uses elsewhere are refused.
#include "arm_decode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace {

using piemu::ArmAccess;

struct Case {
    const char *name;
    uint16_t first;   // A64: unused; Thumb: first halfword
    uint32_t word;    // A64: the instruction; Thumb: second halfword
    bool valid;
    bool load;
    unsigned rt;
    unsigned rn;
    uint32_t offset;
    unsigned length;
};

std::ostream &operator<<(std::ostream &out, const Case &c)
{
    return out << c.name;
}

std::string CaseName(const testing::TestParamInfo<Case> &info)
{
    return info.param.name;
}

void ExpectDecoded(const Case &c, const ArmAccess &access)
{
    ASSERT_EQ(access.valid, c.valid);
    if (!c.valid) {
        return;
    }
    EXPECT_EQ(access.load, c.load);
    EXPECT_EQ(access.rt, c.rt);
    EXPECT_EQ(access.rn, c.rn);
    EXPECT_EQ(access.offset, c.offset);
    EXPECT_EQ(access.length, c.length);
}

class A64Decode : public testing::TestWithParam<Case> {};

TEST_P(A64Decode, decodes_word_ldr_str_with_unsigned_offset_only)
{
    const Case &c = GetParam();
    ExpectDecoded(c, piemu::decode_a64(c.word));
}

constexpr bool LOAD = true;
constexpr bool STORE = false;
constexpr bool VALID = true;
constexpr bool REFUSED = false;

INSTANTIATE_TEST_SUITE_P(
    Library, A64Decode,
    testing::Values(
        // From bcm2835_peri_read, bcm2835_i2c_write and bcm2835_i2c_read.
        Case{"ldr_w0_x2", 0, 0xB9400040U, VALID, LOAD, 0, 2, 0, 4},
        Case{"ldr_w0_x21_S", 0, 0xB94006A0U, VALID, LOAD, 0, 21, 4, 4},
        Case{"ldr_w27_x21_FIFO", 0, 0xB94012BBU, VALID, LOAD, 27, 21, 16, 4},
        Case{"str_w1_x2", 0, 0xB9000041U, VALID, STORE, 1, 2, 0, 4},
        Case{"str_w0_x22_DLEN", 0, 0xB9000AC0U, VALID, STORE, 0, 22, 8, 4},
        Case{"str_w19_x2_DIV", 0, 0xB9001453U, VALID, STORE, 19, 2, 20, 4},
        // Largest offset, zero register and SP as base: field edges.
        Case{"ldr_w5_x6_largest_offset", 0, 0xB97FFCC5U, VALID, LOAD, 5, 6, 0x3FFC, 4},
        Case{"str_wzr_x3", 0, 0xB900007FU, VALID, STORE, 31, 3, 0, 4},
        Case{"ldr_w0_sp", 0, 0xB94007E0U, VALID, LOAD, 0, 31, 4, 4},
        // Forms the library uses on its own variables, never on registers.
        Case{"ldrb_w0_x1", 0, 0x39400020U, REFUSED, false, 0, 0, 0, 0},
        Case{"ldr_x2_x1", 0, 0xF9400022U, REFUSED, false, 0, 0, 0, 0},
        Case{"str_s0_x20", 0, 0xBD000A80U, REFUSED, false, 0, 0, 0, 0},
        Case{"strb_w1_x22_w20_uxtw", 0, 0x38344AC1U, REFUSED, false, 0, 0, 0, 0},
        Case{"stp_x29_x30_sp_pre", 0, 0xA9BF7BFDU, REFUSED, false, 0, 0, 0, 0},
        // Word forms with other addressing: pre-index, post-index, unscaled,
        // register offset, and load-acquire.
        Case{"ldr_w0_x1_pre_index", 0, 0xB8404C20U, REFUSED, false, 0, 0, 0, 0},
        Case{"str_w0_x1_post_index", 0, 0xB8004420U, REFUSED, false, 0, 0, 0, 0},
        Case{"ldur_w0_x1_minus_4", 0, 0xB85FC020U, REFUSED, false, 0, 0, 0, 0},
        Case{"ldr_w0_x1_x2", 0, 0xB8626820U, REFUSED, false, 0, 0, 0, 0},
        Case{"ldar_w0_x1", 0, 0x88DFFC20U, REFUSED, false, 0, 0, 0, 0}),
    CaseName);

class ThumbDecode : public testing::TestWithParam<Case> {};

TEST_P(ThumbDecode, decodes_word_ldr_str_with_immediate_offset_only)
{
    const Case &c = GetParam();
    ExpectDecoded(c, piemu::decode_thumb(c.first, static_cast<uint16_t>(c.word)));
}

INSTANTIATE_TEST_SUITE_P(
    Library, ThumbDecode,
    testing::Values(
        // 16-bit LDR/STR (T1), from bcm2835_peri_read/write and the I2C calls.
        Case{"ldr_r0_r0", 0x6800U, 0, VALID, LOAD, 0, 0, 0, 2},
        Case{"ldr_r2_r5_S", 0x686AU, 0, VALID, LOAD, 2, 5, 4, 2},
        Case{"ldr_r3_r5_FIFO", 0x692BU, 0, VALID, LOAD, 3, 5, 16, 2},
        Case{"str_r3_r0", 0x6003U, 0, VALID, STORE, 3, 0, 0, 2},
        Case{"str_r4_r5_DLEN", 0x60ACU, 0, VALID, STORE, 4, 5, 8, 2},
        Case{"str_r0_r2_DIV", 0x6150U, 0, VALID, STORE, 0, 2, 20, 2},
        Case{"ldr_r7_r7_largest_offset", 0x6FFFU, 0, VALID, LOAD, 7, 7, 124, 2},
        // 32-bit LDR.W/STR.W (T3), also with high registers.
        Case{"ldr_w_r3_r8_S", 0xF8D8U, 0x3004U, VALID, LOAD, 3, 8, 4, 4},
        Case{"str_w_r3_r8_FIFO", 0xF8C8U, 0x3010U, VALID, STORE, 3, 8, 16, 4},
        Case{"str_w_r3_r8", 0xF8C8U, 0x3000U, VALID, STORE, 3, 8, 0, 4},
        Case{"str_w_r4_r8_DLEN", 0xF8C8U, 0x4008U, VALID, STORE, 4, 8, 8, 4},
        Case{"ldr_w_r0_fp", 0xF8DBU, 0x0010U, VALID, LOAD, 0, 11, 16, 4},
        Case{"ldr_w_lr_r1_largest_offset", 0xF8D1U, 0xEFFFU, VALID, LOAD, 14, 1, 0xFFF, 4},
        // Forms the library uses on its own variables and the stack.
        Case{"ldrb_r3_r3", 0x781BU, 0, REFUSED, false, 0, 0, 0, 0},
        Case{"ldr_r3_pc_literal", 0x4B08U, 0, REFUSED, false, 0, 0, 0, 0},
        Case{"str_r3_sp", 0x9303U, 0, REFUSED, false, 0, 0, 0, 0},
        Case{"ldrb_w_r1_ip", 0xF89CU, 0x1000U, REFUSED, false, 0, 0, 0, 0},
        Case{"ldrb_w_r3_r5_pre_index", 0xF815U, 0x3F01U, REFUSED, false, 0, 0, 0, 0},
        Case{"strd_r0_r4_sp", 0xE9CDU, 0x0400U, REFUSED, false, 0, 0, 0, 0},
        Case{"ldr_w_ip_pc_literal", 0xF8DFU, 0xC024U, REFUSED, false, 0, 0, 0, 0},
        // Word forms with other addressing or a PC operand.
        Case{"ldr_r0_r1_r2", 0x5888U, 0, REFUSED, false, 0, 0, 0, 0},
        Case{"ldr_w_r0_r1_minus_4", 0xF851U, 0x0C04U, REFUSED, false, 0, 0, 0, 0},
        Case{"ldr_w_pc_r0", 0xF8D0U, 0xF004U, REFUSED, false, 0, 0, 0, 0},
        Case{"str_w_pc_r0", 0xF8C0U, 0xF004U, REFUSED, false, 0, 0, 0, 0},
        Case{"ldmia_r0_wb_r1_r2", 0xC806U, 0, REFUSED, false, 0, 0, 0, 0}),
    CaseName);

TEST(ThumbLength, first_halfword_tells_16_from_32_bit)
{
    struct Length {
        uint16_t first;
        bool wide;
    };
    const Length cases[] = {
        {0x6800U, false}, {0x4770U, false}, {0xE7B0U, false},  // ldr, bx lr, b.n
        {0xE9CDU, true},  {0xF3BFU, true},  {0xF8D8U, true},   // strd, dmb, ldr.w
    };
    for (const Length &c : cases) {
        EXPECT_EQ(piemu::thumb_is_32bit(c.first), c.wide) << std::hex << c.first;
    }
}

}  // namespace
