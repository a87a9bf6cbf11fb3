// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
#include "other_chip.h"

namespace piemu {
namespace {

// The chips of this family take a command byte whose low five bits choose
// a register; the ID is where the TSL2581 has its own.
constexpr uint8_t REGISTER_MASK = 0x1F;
constexpr uint8_t ID_REGISTER = 0x12;

}  // namespace

void OtherChip::write(const uint8_t *bytes, size_t count, uint64_t now_ns)
{
    (void)now_ns;
    if (count > 0) {
        selected_ = bytes[0] & REGISTER_MASK;
    }
}

uint8_t OtherChip::read(uint64_t now_ns)
{
    (void)now_ns;
    return selected_ == ID_REGISTER ? id_ : 0;
}

}  // namespace piemu
