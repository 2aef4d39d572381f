/* Ends the QEMU guest with a status the host can read: writes to the isa-debug-exit port
 * (0xf4), after which QEMU exits with (value << 1) | 1. 0 -> "passed" (QEMU status 33),
 * anything else -> "failed" (QEMU status 35). */
#include <stdio.h>
#include <stdlib.h>
#include <sys/io.h>

int main(int argc, char** argv) {
    const unsigned char value = (argc > 1 && atoi(argv[1]) == 0) ? 0x10 : 0x11;
    if (ioperm(0xf4, 4, 1) != 0) {
        perror("guest-exit: ioperm");
        return 1;
    }
    outb(value, 0xf4);
    return 1; /* not reached: QEMU has ended */
}
