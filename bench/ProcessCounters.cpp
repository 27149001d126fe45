/*
 * Takes readings of the calling process from /proc, the C allocator, getrusage and the process CPU
 * clock, and turns them into per-call benchmark counters. A caller takes thisProcessCosts() before
 * and after a stretch of calls, subtracts the two with costsBetween(), may add stretches with
 * costsPlus(), and passes both sides to publishPerCall(). A value of -1 means unknown and is
 * carried through the arithmetic, so a figure that could not be read is left out instead of being
 * published wrong.
 */
#include "ProcessCounters.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "AllocationCounter.h"

namespace orbatune::bench {

namespace {

// Reads a small /proc file into `text` as a NUL-terminated string. Plain
// syscalls into the caller's stack buffer: a reading must not allocate, or
// it would itself touch new pages in whichever thread's arena runs it.
bool readProcFile(const char* path, char* text, size_t size) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A single read takes at most size - 1 bytes and cuts a longer file there; the spare byte
    // holds the NUL that sscanf and strstr rely on.
    ssize_t n = read(fd, text, size - 1);
    close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    return true;
}

}  // namespace

int64_t residentKiB() {
    char text[128];
    if (!readProcFile("/proc/self/statm", text, sizeof text)) return -1;
    long long sizePages = 0;
    long long residentPages = 0;
    if (std::sscanf(text, "%lld %lld", &sizePages, &residentPages) != 2) return -1;
    // statm counts pages: with 4096-byte pages the factor is 4, so 2500 resident pages give 10000
    // KiB.
    return residentPages * (sysconf(_SC_PAGESIZE) / 1024);
}

int64_t anonymousResidentKiB() {
    char text[4096];
    if (!readProcFile("/proc/self/status", text, sizeof text)) return -1;
    // The leading newline ties the match to the start of a line. In the sscanf format it matches
    // that newline, and the space skips the padding before the number.
    const char* field = std::strstr(text, "\nRssAnon:");
    long long kib = 0;
    if (field == nullptr || std::sscanf(field, "\nRssAnon: %lld", &kib) != 1) return -1;
    return kib;
}

int64_t heapBytesInUse() {
    struct mallinfo2 info = mallinfo2();
    return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

namespace {

int64_t countEntries(const char* path) {
    // getdents64 into a stack buffer rather than opendir, which mallocs a
    // 32 KiB buffer (see readProcFile).
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    alignas(8) char buffer[4096];
    int64_t count = 0;
    for (;;) {
        long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        // Each call returns only as many whole records as fit in the buffer, so a large directory
        // takes several rounds; 0 marks its end.
        if (n <= 0) break;
        for (long offset = 0; offset < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
            // Drops "." and ".."; the real entries of fd and task are numbers, so none of them is
            // lost.
            if (entry->d_name[0] != '.') ++count;
            offset += entry->d_reclen;
        }
    }
    close(fd);
    return count;
}

}  // namespace

int64_t openDescriptors() {
    int64_t count = countEntries("/proc/self/fd");
    // The descriptor open for counting is among them.
    return count < 0 ? -1 : count - 1;
}

int64_t threadCount() {
    return countEntries("/proc/self/task");
}

namespace {

int64_t blockingWaitsOf(int who) {
    rusage usage{};
    if (getrusage(who, &usage) != 0) return -1;
    return static_cast<int64_t>(usage.ru_nvcsw);
}

}  // namespace

int64_t blockingWaits() {
    return blockingWaitsOf(RUSAGE_SELF);
}

int64_t processCpuNanoseconds() {
    timespec ts{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return -1;
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

SideCosts thisProcessCosts() {
    SideCosts costs;
    costs.blockingWaits = blockingWaits();
    costs.cpuNanoseconds = processCpuNanoseconds();
    costs.allocations = allocationsSoFar();
    return costs;
}

SideCosts costsBetween(const SideCosts& before, const SideCosts& after) {
    // Without the check, an unknown start of -1 and an end of 500 would pass for a cost of 501.
    auto between = [](int64_t a, int64_t b) { return a < 0 || b < 0 ? -1 : b - a; };
    SideCosts costs;
    costs.blockingWaits = between(before.blockingWaits, after.blockingWaits);
    costs.cpuNanoseconds = between(before.cpuNanoseconds, after.cpuNanoseconds);
    costs.allocations = between(before.allocations, after.allocations);
    return costs;
}

SideCosts costsPlus(const SideCosts& a, const SideCosts& b) {
    auto plus = [](int64_t x, int64_t y) { return x < 0 || y < 0 ? -1 : x + y; };
    SideCosts costs;
    costs.blockingWaits = plus(a.blockingWaits, b.blockingWaits);
    costs.cpuNanoseconds = plus(a.cpuNanoseconds, b.cpuNanoseconds);
    costs.allocations = plus(a.allocations, b.allocations);
    return costs;
}

void publishPerCall(benchmark::State& state, const SideCosts& client, const SideCosts& server,
                    int64_t calls, const std::string& prefix) {
    // Guards the division below; no counter appears for an empty run.
    if (calls <= 0) return;
    auto publish = [&](const char* name, int64_t clientValue, int64_t serverValue) {
        const double n = static_cast<double>(calls);
        // Zero is a known cost and is published: 300 waits over 100 calls give 3, none give 0.
        // Only a negative value leaves the counter out.
        if (clientValue >= 0) {
            state.counters[prefix + name + "_client"] = static_cast<double>(clientValue) / n;
        }
        if (serverValue >= 0) {
            state.counters[prefix + name + "_server"] = static_cast<double>(serverValue) / n;
        }
    };
    publish("wakeups_per_call", client.blockingWaits, server.blockingWaits);
    publish("cpu_ns_per_call", client.cpuNanoseconds, server.cpuNanoseconds);
    publish("allocs_per_call", client.allocations, server.allocations);
}

}  // namespace orbatune::bench
