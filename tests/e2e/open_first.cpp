// A library that interposes open() ahead of the emulator: with it first in
// LD_PRELOAD the emulator could not take the place of /dev/mem, and must
// refuse to start.
#include <dlfcn.h>
#include <fcntl.h>

#include <cstdarg>

extern "C" int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, int) : 0;
    va_end(args);
    using OpenFn = int (*)(const char *, int, ...);
    return reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"))(path, flags, mode);
}
