/*
 * Preloaded into every test program of the AArch64 run under qemu user mode
 * (scripts/ci/aarch64.sh), to make up for two things qemu does not do as an
 * AArch64 kernel would.
 *
 * Exec of AArch64 programs. This machine's kernel cannot run an AArch64 file
 * (no binfmt_misc), so a test that starts a program of the build (a child
 * that is the test itself run again, a death test in the "threadsafe" style,
 * the example service) would get ENOEXEC. execve and execv are wrapped here:
 * an AArch64 program is started through the emulator command in
 * ORBATUNE_TEST_EMULATOR (its words separated by semicolons) instead, with
 * the same arguments, argv[0] included, and the same environment. Anything
 * else is started as it is.
 *
 * Aborts. When a program dies of SIGABRT, qemu writes "qemu: uncaught target
 * signal 6 (Aborted) - core dumped" to the program's standard error, even
 * with core dumps off, and death tests that match that stream exactly would
 * fail although the program did what was expected. The program ends instead
 * with the exit status a shell gives for the signal (128 + 6): the death and
 * the program's own message stay, and qemu has nothing to add.
 *
 * Exec follows fork in threaded programs: nothing here uses malloc.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

extern char** environ;

typedef int (*ExecveFunction)(const char*, char* const[], char* const[]);

static int isTargetProgram(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    Elf64_Ehdr header;
    const ssize_t got = read(fd, &header, sizeof header);
    close(fd);
    return got == (ssize_t)sizeof header && memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
           header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_machine == EM_AARCH64;
}

// Looked up when the library loads: dlsym in the child of a threaded fork
// could wait for a lock that no thread of the child will ever release.
static ExecveFunction realExecve;

int execve(const char* path, char* const argv[], char* const envp[]) {
    if (realExecve == NULL) {
        errno = ENOSYS;
        return -1;
    }
    const char* emulator = getenv("ORBATUNE_TEST_EMULATOR");
    if (emulator == NULL || emulator[0] == '\0' || !isTargetProgram(path)) {
        return realExecve(path, argv, envp);
    }
    // The new argument vector goes in memory of its own: the caller may be a
    // child made by clone() with a stack of a page or two (so no large
    // arrays here), or by fork() of a threaded program (so no malloc).
    const size_t textSize = strlen(emulator) + 1;
    size_t words = 1;
    for (const char* c = emulator; *c != '\0'; ++c)
        words += *c == ';';
    size_t arguments = 0;
    while (argv[arguments] != NULL)
        ++arguments;
    const size_t slots = words + 3 + arguments + 1;
    const size_t size = textSize + slots * sizeof(char*);
    char* memory = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return -1;
    char** vector = (char**)(void*)memory;
    char* text = memory + slots * sizeof(char*);
    memcpy(text, emulator, textSize);

    size_t count = 0;
    for (char* word = text; word != NULL;) {
        char* next = strchr(word, ';');
        if (next != NULL) *next++ = '\0';
        if (word[0] != '\0') vector[count++] = word;
        word = next;
    }
    if (count == 0) {
        munmap(memory, size);
        return realExecve(path, argv, envp);
    }
    // qemu's -0 keeps the program's own argv[0].
    static char argv0Option[] = "-0";
    vector[count++] = argv0Option;
    vector[count++] = (char*)(argv[0] != NULL ? argv[0] : path);
    vector[count++] = (char*)path;
    for (size_t i = 1; i < arguments; ++i)
        vector[count++] = argv[i];
    vector[count] = NULL;
    const int result = realExecve(vector[0], vector, envp);
    const int error = errno;
    munmap(memory, size);
    errno = error;
    return result;
}

int execv(const char* path, char* const argv[]) {
    return execve(path, argv, environ);
}

static void exitLikeAbort(int signal) {
    _exit(128 + signal);
}

__attribute__((constructor)) static void setUp(void) {
    realExecve = (ExecveFunction)dlsym(RTLD_NEXT, "execve");
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = exitLikeAbort;
    sigemptyset(&action.sa_mask);
    sigaction(SIGABRT, &action, NULL);
}
