// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
#include "arm_decode.h"

namespace piemu {

namespace {

// A64 LDR/STR (immediate, unsigned offset), 32-bit:
//   size:31-30 = 10 | 111:29-27 | V:26 = 0 | 01:25-24 | opc:23-22 | imm12:21-10 | Rn:9-5 | Rt:4-0
// opc 00 is STR Wt, [Xn|SP, #imm12*4]; opc 01 is LDR Wt, [Xn|SP, #imm12*4].
constexpr uint32_t A64_LDST_OPCODE_MASK = 0xFFC00000U;
constexpr uint32_t A64_STR_W_UIMM = 0xB9000000U;
constexpr uint32_t A64_LDR_W_UIMM = 0xB9400000U;
constexpr unsigned A64_IMM12_SHIFT = 10;
constexpr uint32_t A64_IMM12_MASK = 0xFFFU;
constexpr unsigned A64_RN_SHIFT = 5;
constexpr uint32_t A64_REGISTER_MASK = 0x1FU;
constexpr unsigned WORD_SCALE_SHIFT = 2;  // the offset counts 4-byte words
constexpr unsigned A64_INSN_BYTES = 4;

// 32-bit Thumb instructions start with 0b11101, 0b11110 or 0b11111 in bits 15:11.
constexpr unsigned THUMB_PREFIX_SHIFT = 11;
constexpr unsigned THUMB_PREFIX_32BIT_MIN = 0x1D;

// T16 LDR/STR (immediate), encoding T1:
//   011:15-13 | B:12 = 0 | L:11 | imm5:10-6 | Rn:5-3 | Rt:2-0
// L 0 is STR Rt, [Rn, #imm5*4]; L 1 is LDR. Registers r0-r7 only.
constexpr uint16_t T16_LDST_MASK = 0xF800U;
constexpr uint16_t T16_STR_IMM = 0x6000U;
constexpr uint16_t T16_LDR_IMM = 0x6800U;
constexpr unsigned T16_IMM5_SHIFT = 6;
constexpr uint16_t T16_IMM5_MASK = 0x1FU;
constexpr unsigned T16_RN_SHIFT = 3;
constexpr uint16_t T16_REGISTER_MASK = 0x7U;
constexpr unsigned T16_INSN_BYTES = 2;

// T32 LDR.W/STR.W (immediate), encoding T3:
//   first:  11111:15-11 | 00:10-9 | 0:8 | 1:7 | 10:6-5 (size word) | L:4 | Rn:3-0
//   second: Rt:15-12 | imm12:11-0
// first = 0xF8C0 | Rn is STR.W Rt, [Rn, #imm12]; 0xF8D0 | Rn is LDR.W.
// Rn 15 is the literal form and Rt 15 a branch (LDR) or unpredictable (STR):
// neither reaches a peripheral register.
constexpr uint16_t T32_LDST_MASK = 0xFFF0U;
constexpr uint16_t T32_STR_W_IMM12 = 0xF8C0U;
constexpr uint16_t T32_LDR_W_IMM12 = 0xF8D0U;
constexpr uint16_t T32_RN_MASK = 0xFU;
constexpr unsigned T32_RT_SHIFT = 12;
constexpr uint16_t T32_RT_MASK = 0xFU;
constexpr uint16_t T32_IMM12_MASK = 0xFFFU;
constexpr unsigned T32_INSN_BYTES = 4;

}  // namespace

ArmAccess decode_a64(uint32_t insn)
{
    ArmAccess access;
    const uint32_t opcode = insn & A64_LDST_OPCODE_MASK;
    if (opcode != A64_STR_W_UIMM && opcode != A64_LDR_W_UIMM) {
        return access;
    }
    access.valid = true;
    access.load = opcode == A64_LDR_W_UIMM;
    access.rt = insn & A64_REGISTER_MASK;
    access.rn = (insn >> A64_RN_SHIFT) & A64_REGISTER_MASK;
    access.offset = ((insn >> A64_IMM12_SHIFT) & A64_IMM12_MASK) << WORD_SCALE_SHIFT;
    access.length = A64_INSN_BYTES;
    return access;
}

bool thumb_is_32bit(uint16_t first)
{
    return (first >> THUMB_PREFIX_SHIFT) >= THUMB_PREFIX_32BIT_MIN;
}

ArmAccess decode_thumb(uint16_t first, uint16_t second)
{
    ArmAccess access;
    if (!thumb_is_32bit(first)) {
        const uint16_t opcode = first & T16_LDST_MASK;
        if (opcode != T16_STR_IMM && opcode != T16_LDR_IMM) {
            return access;
        }
        access.valid = true;
        access.load = opcode == T16_LDR_IMM;
        access.rt = first & T16_REGISTER_MASK;
        access.rn = (first >> T16_RN_SHIFT) & T16_REGISTER_MASK;
        access.offset = static_cast<uint32_t>((first >> T16_IMM5_SHIFT) & T16_IMM5_MASK)
                        << WORD_SCALE_SHIFT;
        access.length = T16_INSN_BYTES;
        return access;
    }
    const uint16_t opcode = first & T32_LDST_MASK;
    const unsigned rn = first & T32_RN_MASK;
    const unsigned rt = (second >> T32_RT_SHIFT) & T32_RT_MASK;
    if ((opcode != T32_STR_W_IMM12 && opcode != T32_LDR_W_IMM12) || rn == THUMB_PC ||
        rt == THUMB_PC) {
        return access;
    }
    access.valid = true;
    access.load = opcode == T32_LDR_W_IMM12;
    access.rt = rt;
    access.rn = rn;
    access.offset = second & T32_IMM12_MASK;
    access.length = T32_INSN_BYTES;
    return access;
}

}  // namespace piemu
