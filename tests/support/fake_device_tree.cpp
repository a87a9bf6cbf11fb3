// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
#include "fake_device_tree.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// The real functions, under the names the linker's --wrap gives them.
extern "C" FILE *__real_fopen(const char *path, const char *mode);    // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" FILE *__real_fopen64(const char *path, const char *mode);  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace fake_device_tree {
namespace {

constexpr const char COMPATIBLE[] = "/proc/device-tree/compatible";
constexpr char PI4_LIST[] = "raspberrypi,4-model-b\0brcm,bcm2711";  // and the final NUL

enum class Kind { content, open_error, read_error };
Kind kind = Kind::content;
std::string content;  // set by reset()
int open_error = 0;
int open_count = 0;

FILE *open_compatible()
{
    ++open_count;
    switch (kind) {
    case Kind::open_error:
        errno = open_error;
        return nullptr;
    case Kind::read_error:
        return __real_fopen("/", "rb");
    case Kind::content:
        break;
    }
    // fmemopen wants at least one byte.
    return content.empty() ? __real_fopen("/dev/null", "rb") : fmemopen(&content[0], content.size(), "rb");
}

}  // namespace

void reset()
{
    kind = Kind::content;
    content.assign(PI4_LIST, sizeof PI4_LIST);
    open_count = 0;
}

void set_compatible(const std::string &bytes)
{
    kind = Kind::content;
    content = bytes;
}

void set_open_error(int error)
{
    kind = Kind::open_error;
    open_error = error;
}

void set_read_error() { kind = Kind::read_error; }

int opens() { return open_count; }

}  // namespace fake_device_tree

extern "C" FILE *__wrap_fopen(const char *path, const char *mode)  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
{
    if (path != nullptr && std::strcmp(path, fake_device_tree::COMPATIBLE) == 0) {
        return fake_device_tree::open_compatible();
    }
    return __real_fopen(path, mode);
}

extern "C" FILE *__wrap_fopen64(const char *path, const char *mode)  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
{
    if (path != nullptr && std::strcmp(path, fake_device_tree::COMPATIBLE) == 0) {
        return fake_device_tree::open_compatible();
    }
    return __real_fopen64(path, mode);
}
