/* The launcher of a program that must end in order on SIGTERM and SIGINT from
 * the moment it is started: it blocks both signals with its very first
 * instruction, then executes the program beside it (its own path with "-bin"
 * appended), which inherits the blocked signals and finds a stop that came
 * meanwhile pending once it can take it.
 *
 * A dynamically linked program cannot do this itself: the system's loader
 * maps and initialises its shared libraries before any code of the program
 * runs, and a signal in that time ends it with the default action. So the
 * launcher is linked statically, and its entry point blocks the signals with
 * a bare system call before the C library starts. Its arguments, environment
 * and open descriptors go to the program unchanged. */
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

/* The kernel's signal set of SIGINT and SIGTERM, read by the entry below. */
__attribute__((used, visibility("hidden"))) const unsigned long heldStartSignals =
    (1UL << (SIGINT - 1)) | (1UL << (SIGTERM - 1));

#if defined(__x86_64__)
/* rt_sigprocmask(SIG_BLOCK, &heldStartSignals, NULL, 8), then the C
 * library's own entry with the registers and stack the kernel gave: rdx
 * (the function for atexit, if any) is kept across the call. */
__asm__(".text\n"
        ".globl heldStartEntry\n"
        ".type heldStartEntry, @function\n"
        "heldStartEntry:\n"
        "    mov %rdx, %r12\n"
        "    mov $14, %eax\n"
        "    xor %edi, %edi\n"
        "    lea heldStartSignals(%rip), %rsi\n"
        "    xor %edx, %edx\n"
        "    mov $8, %r10d\n"
        "    syscall\n"
        "    mov %r12, %rdx\n"
        "    jmp _start\n");
#elif defined(__aarch64__)
__asm__(".text\n"
        ".globl heldStartEntry\n"
        ".type heldStartEntry, %function\n"
        "heldStartEntry:\n"
        "    mov x19, x0\n"
        "    mov x0, #0\n"
        "    adrp x1, heldStartSignals\n"
        "    add x1, x1, :lo12:heldStartSignals\n"
        "    mov x2, #0\n"
        "    mov x3, #8\n"
        "    mov x8, #135\n"
        "    svc #0\n"
        "    mov x0, x19\n"
        "    b _start\n");
#else
#error "the launcher's entry is written for x86-64 and AArch64"
#endif

_Static_assert(SIG_BLOCK == 0, "the entry passes SIG_BLOCK as 0");
#if defined(__x86_64__)
_Static_assert(SYS_rt_sigprocmask == 14, "the entry calls rt_sigprocmask by number");
#else
_Static_assert(SYS_rt_sigprocmask == 135, "the entry calls rt_sigprocmask by number");
#endif

int main(int argc, char** argv) {
    (void)argc;
    static const char kSuffix[] = "-bin";
    char program[PATH_MAX + sizeof kSuffix];
    const ssize_t length = readlink("/proc/self/exe", program, PATH_MAX);
    if (length <= 0 || length >= PATH_MAX) {
        fprintf(stderr, "%s: cannot find its own file (/proc/self/exe): %s\n", argv[0],
                length < 0 ? strerror(errno) : "path too long");
        return 127;
    }
    memcpy(program + length, kSuffix, sizeof kSuffix);
    execv(program, argv);
    fprintf(stderr, "%s: cannot run %s: %s\n", argv[0], program, strerror(errno));
    return 127;
}
