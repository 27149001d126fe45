#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace orbatune::bench {

// Where the two ends of a figure run. On a virtual machine waking a thread
// on an idle CPU can cost more than the call it serves, so a figure taken
// wherever the scheduler happens to put the processes measures placement,
// not code. Every figure and the floor it is divided by run with both ends
// pinned, in one of these placements.
enum class Placement {
    // Client and service share one CPU: every call is a switch between the
    // two processes on it, no wake-up of another CPU.
    kOneCpu,
    // Client on one CPU, service on another, both quiet: every call wakes
    // the other side on its own CPU.
    kTwoCpus,
    // Client threads each on a CPU of its own out of eight, the service (or
    // the raw peers) anywhere among the same eight.
    kEightCpus,
};

// How many CPUs a placement needs.
int cpusNeeded(Placement placement);

// The benchmark-name prefix of a placement ("one_cpu", ...).
const char* placementName(Placement placement);

// The CPUs the placements use, quietest first. Chosen once by main, before
// any benchmark runs, from this process's allowed CPUs: the ones least busy
// over a short sample of /proc/stat, the second on another core than the
// first where the machine has SMT siblings, unless `requested` (a
// comma-separated list) names them. Returns the chosen list; empty, with a line on stderr,
// when `requested` is malformed or names a CPU this process may not use.
std::vector<int> chooseCpus(const std::string& requested);

// The chosen CPUs (see chooseCpus), and whether a placement fits on them.
const std::vector<int>& chosenCpus();
bool placementFits(Placement placement);

// The CPU the client, and the set the service, take in a placement; for
// kEightCpus the client CPU of thread `thread`.
int clientCpu(Placement placement, int thread = 0);
std::vector<int> serviceCpus(Placement placement);

// Pins every thread of this process to `cpus` (new threads inherit it from
// their creator); false when the kernel refused.
bool pinThisProcess(const std::vector<int>& cpus);
// Pins every thread of process `pid`.
bool pinProcess(pid_t pid, const std::vector<int>& cpus);
// Pins the calling thread only.
bool pinThisThread(int cpu);

// Gives every thread of this process back the CPUs it was allowed at
// start (recorded by chooseCpus).
void unpinThisProcess();
// The same for the calling thread.
void unpinThisThread();

// The peer of a PinnedRun in one process.
inline constexpr pid_t kNoPeer = -1;

// Pins this whole process to the client's CPU of `placement` and process
// `peer` (unless it is kNoPeer) to the service's, for one benchmark run;
// gives this process its CPUs back when it ends. ok() is false when a pin
// failed.
class PinnedRun {
  public:
    PinnedRun(Placement placement, pid_t peer);
    ~PinnedRun() { unpinThisProcess(); }

    PinnedRun(const PinnedRun&) = delete;
    PinnedRun& operator=(const PinnedRun&) = delete;

    bool ok() const { return ok_; }

  private:
    bool ok_ = false;
};

}  // namespace orbatune::bench
