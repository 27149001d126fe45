/*
 * Ranks the CPUs this process may use, keeps the chosen ones in a process-wide list, and pins
 * threads and processes to entries of it. chooseCpus has to run first: it records the starting
 * affinity mask, which supplies the allowed CPUs and is what unpinning restores, and it fills the
 * list from a request or by sampling the load. The placement functions then pick CPUs by position
 * in the list, so its order decides where client and service run. Pinning a whole process walks
 * its task directory under /proc and sets the affinity of one thread after another.
 */
#include "Placement.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace orbatune::bench {

namespace {

// Long enough to see which CPUs other work on the machine keeps busy,
// short enough not to matter beside the run.
constexpr std::chrono::milliseconds kLoadSample{400};

// Recorded by chooseCpus before any benchmark thread exists.
cpu_set_t gStartMask;
// Until the mask has been read, the unpin functions do nothing rather than apply an empty one.
bool gHaveStartMask = false;
// Order carries meaning: the first entry is the client's CPU, the second the service's in the
// two-CPU placement, and the first eight serve the eight-CPU one.
std::vector<int> gChosen;

// The kernel's counters only grow over time, so a load comes from the difference between two
// readings, not from one.
struct CpuTimes {
    long long busy = 0;
    long long total = 0;
};

// Busy and total jiffies of each CPU, indexed by CPU number; empty when
// /proc/stat cannot be read.
std::vector<CpuTimes> readCpuTimes() {
    std::vector<CpuTimes> times;
    FILE* stat = std::fopen("/proc/stat", "re");
    if (stat == nullptr) return times;
    char line[512];
    while (std::fgets(line, sizeof line, stat) != nullptr) {
        int cpu = -1;
        long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0,
                  steal = 0;
        if (std::sscanf(line, "cpu%d %lld %lld %lld %lld %lld %lld %lld %lld", &cpu, &user, &nice,
                        &system, &idle, &iowait, &irq, &softirq, &steal) != 9 ||
            cpu < 0 || cpu >= CPU_SETSIZE) {
            continue;
        }
        // A CPU number missing from the file leaves a zeroed entry, which shows no progress
        // between readings and so ranks as fully busy.
        if (static_cast<size_t>(cpu) >= times.size()) times.resize(static_cast<size_t>(cpu) + 1);
        CpuTimes& t = times[static_cast<size_t>(cpu)];
        // Guest time is not read because the kernel already includes it in user and nice. Waiting
        // for I/O counts as idle, since the CPU is free for other work.
        t.busy = user + nice + system + irq + softirq + steal;
        t.total = t.busy + idle + iowait;
    }
    std::fclose(stat);
    return times;
}

std::vector<int> allowedCpus() {
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &gStartMask)) cpus.push_back(cpu);
    }
    return cpus;
}

std::vector<int> quietestFirst(const std::vector<int>& allowed) {
    std::vector<CpuTimes> before = readCpuTimes();
    std::this_thread::sleep_for(kLoadSample);
    std::vector<CpuTimes> after = readCpuTimes();
    // Busy time up by 10 and total by 40 gives 0.25. A CPU without usable readings gets 1.0, so it
    // sorts behind the quieter ones but stays available.
    auto busyShare = [&](int cpu) {
        size_t i = static_cast<size_t>(cpu);
        if (i >= before.size() || i >= after.size()) return 1.0;
        long long total = after[i].total - before[i].total;
        if (total <= 0) return 1.0;
        return static_cast<double>(after[i].busy - before[i].busy) / static_cast<double>(total);
    };
    std::vector<std::pair<double, int>> ranked;
    for (int cpu : allowed)
        ranked.emplace_back(busyShare(cpu), cpu);
    // Stable, so that equally busy CPUs keep their ascending order, also when /proc/stat gave
    // nothing and all shares are 1.0.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<int> cpus;
    for (const auto& entry : ranked)
        cpus.push_back(entry.second);
    return cpus;
}

// The SMT siblings of `cpu` (itself included), from sysfs; just `cpu` when
// the machine does not say.
std::vector<int> coreSiblings(int cpu) {
    std::vector<int> siblings;
    std::string path =
            "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/thread_siblings_list";
    if (FILE* file = std::fopen(path.c_str(), "re")) {
        char text[256];
        if (std::fgets(text, sizeof text, file) != nullptr) {
            // A list of numbers and ranges: "3,11" or "2-3".
            char* rest = nullptr;
            for (char* item = strtok_r(text, ",\n", &rest); item != nullptr;
                 item = strtok_r(nullptr, ",\n", &rest)) {
                int first = 0;
                int last = 0;
                // "11" parses one number and stands for itself; "2-3" parses two and adds 2 and 3.
                int parsed = std::sscanf(item, "%d-%d", &first, &last);
                if (parsed < 1) continue;
                if (parsed == 1) last = first;
                for (int sibling = first; sibling <= last && sibling < CPU_SETSIZE; ++sibling)
                    siblings.push_back(sibling);
            }
        }
        std::fclose(file);
    }
    if (siblings.empty()) siblings.push_back(cpu);
    return siblings;
}

// Puts the quietest CPU that does not share a core with the first one
// second, so that the two-CPU placement is two cores, not two threads of one.
void separateFirstPair(std::vector<int>* cpus) {
    // With two CPUs there is no other candidate for second place.
    if (cpus->size() < 3) return;
    std::vector<int> siblings = coreSiblings((*cpus)[0]);
    for (size_t i = 1; i < cpus->size(); ++i) {
        if (std::find(siblings.begin(), siblings.end(), (*cpus)[i]) == siblings.end()) {
            // Moves entry i to second place and shifts those between back by one, keeping their
            // ranking: {4, 5, 0, 1} with 4 and 5 on one core becomes {4, 0, 5, 1}. When every CPU
            // shares the first one's core, the order stays as it was.
            std::rotate(cpus->begin() + 1, cpus->begin() + static_cast<std::ptrdiff_t>(i),
                        cpus->begin() + static_cast<std::ptrdiff_t>(i) + 1);
            return;
        }
    }
}

// Appends the CPUs in the order given, which becomes the placement order. Stops at the first bad
// item, leaving the earlier ones in `cpus` for the caller to clear.
bool parseCpuList(const std::string& text, const std::vector<int>& allowed,
                  std::vector<int>* cpus) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string item =
                text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        char* end = nullptr;
        errno = 0;
        long cpu = std::strtol(item.c_str(), &end, 10);
        // The test for an empty item is needed because strtol reads "" as 0 with no error; it also
        // rejects a trailing comma, as in "2,". A repeated CPU is refused because two roles would
        // then share it.
        if (item.empty() || *end != '\0' || errno != 0 || cpu < 0 ||
            std::find(allowed.begin(), allowed.end(), cpu) == allowed.end() ||
            std::find(cpus->begin(), cpus->end(), cpu) != cpus->end()) {
            std::fprintf(stderr, "orbatune_bench: \"%s\" is not an allowed CPU of this process\n",
                         item.c_str());
            return false;
        }
        cpus->push_back(static_cast<int>(cpu));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

cpu_set_t maskOf(const std::vector<int>& cpus) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (int cpu : cpus)
        CPU_SET(cpu, &mask);
    return mask;
}

// A tid of 0 means the calling thread.
bool pinTask(pid_t tid, const cpu_set_t& mask) {
    return sched_setaffinity(tid, sizeof mask, &mask) == 0;
}

// Pins every task listed in /proc/<pid>/task. A thread that ends meanwhile
// is no failure; one that starts meanwhile inherits its creator's mask,
// which is pinned or soon will be.
bool pinTasks(const char* taskDir, const cpu_set_t& mask) {
    int fd = open(taskDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // The records begin with 64-bit fields, hence the alignment.
    alignas(8) char buffer[4096];
    bool ok = true;
    for (;;) {
        // One read returns several records of varying length, so the inner loop advances by each
        // record's own d_reclen; 0 marks the end of the directory.
        long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (long offset = 0; offset < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            if (entry->d_name[0] == '.') continue;
            pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
            // A failure is remembered but does not stop the walk, so the remaining threads are
            // still pinned.
            if (!pinTask(tid, mask) && errno != ESRCH) ok = false;
        }
    }
    close(fd);
    return ok;
}

}  // namespace

int cpusNeeded(Placement placement) {
    switch (placement) {
        case Placement::kOneCpu:
            return 1;
        case Placement::kTwoCpus:
            return 2;
        case Placement::kEightCpus:
            return 8;
    }
    return 1;
}

const char* placementName(Placement placement) {
    switch (placement) {
        case Placement::kOneCpu:
            return "one_cpu";
        case Placement::kTwoCpus:
            return "two_cpus";
        case Placement::kEightCpus:
            return "eight_cpus";
    }
    return "unknown";
}

// Returns an empty list when the mask cannot be read or the request is refused. Call it before
// anything is pinned: from a pinned thread it would record the narrowed mask as the one to
// restore.
std::vector<int> chooseCpus(const std::string& requested) {
    if (sched_getaffinity(0, sizeof gStartMask, &gStartMask) != 0) {
        std::perror("orbatune_bench: sched_getaffinity");
        return {};
    }
    gHaveStartMask = true;
    std::vector<int> allowed = allowedCpus();
    gChosen.clear();
    if (requested.empty()) {
        gChosen = quietestFirst(allowed);
        separateFirstPair(&gChosen);
    } else if (!parseCpuList(requested, allowed, &gChosen)) {
        gChosen.clear();
    }
    return gChosen;
}

const std::vector<int>& chosenCpus() {
    return gChosen;
}

// With nothing chosen no placement fits, as each needs at least one CPU.
bool placementFits(Placement placement) {
    return static_cast<int>(gChosen.size()) >= cpusNeeded(placement);
}

int clientCpu(Placement placement, int thread) {
    if (gChosen.empty()) return 0;
    // Only the eight-CPU placement spreads client threads; the others use the first CPU whatever
    // the thread. The index is clamped to the list, so thread 9 of eight chosen CPUs gets the last
    // one.
    size_t index = placement == Placement::kEightCpus ? static_cast<size_t>(thread) : 0;
    return gChosen[std::min(index, gChosen.size() - 1)];
}

std::vector<int> serviceCpus(Placement placement) {
    if (gChosen.empty()) return {};
    // One CPU is shared with the client, two put the service on the second entry, and eight let it
    // use the same CPUs as the client threads.
    switch (placement) {
        case Placement::kOneCpu:
            return {gChosen[0]};
        case Placement::kTwoCpus:
            return {gChosen[std::min<size_t>(1, gChosen.size() - 1)]};
        case Placement::kEightCpus:
            return std::vector<int>(gChosen.begin(),
                                    gChosen.begin() + static_cast<std::ptrdiff_t>(
                                                              std::min<size_t>(8, gChosen.size())));
    }
    return {};
}

bool pinThisProcess(const std::vector<int>& cpus) {
    return pinTasks("/proc/self/task", maskOf(cpus));
}

bool pinProcess(pid_t pid, const std::vector<int>& cpus) {
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    return pinTasks(dir.c_str(), maskOf(cpus));
}

bool pinThisThread(int cpu) {
    return pinTask(0, maskOf({cpu}));
}

// Walks all threads, so one that had pinned itself to a single CPU gets the starting mask back
// too.
void unpinThisProcess() {
    if (gHaveStartMask) pinTasks("/proc/self/task", gStartMask);
}

void unpinThisThread() {
    if (gHaveStartMask) pinTask(0, gStartMask);
}

PinnedRun::PinnedRun(Placement placement, pid_t peer) {
    // With eight CPUs each client thread pins itself to its own CPU in
    // addition; the rest of the process keeps to the eight.
    std::vector<int> client = placement == Placement::kEightCpus
                                      ? serviceCpus(placement)
                                      : std::vector<int>{clientCpu(placement)};
    // The fit is tested first, so that a placement with too few CPUs pins nothing. For a list {4,
    // 0, 5} and two CPUs, this process goes to 4 and the peer to 0; a peer of 0 or less means
    // there is none to pin.
    ok_ = placementFits(placement) && pinThisProcess(client);
    if (ok_ && peer > 0) ok_ = pinProcess(peer, serviceCpus(placement));
}

}  // namespace orbatune::bench
