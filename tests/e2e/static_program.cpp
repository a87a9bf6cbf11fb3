// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// A statically linked program: LD_PRELOAD cannot reach into it, so the
// emulator must refuse to run it.
int main() { return 0; }
