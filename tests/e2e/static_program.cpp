// A statically linked program: LD_PRELOAD cannot reach into it, so the
// emulator must refuse to run it.
int main() { return 0; }
