/*
 * Reads a trace file in chunks, cuts it into lines and boils them down to counts, latency
 * percentiles and failures. Each line goes through parseTraceLine into a Summarizer, which gathers
 * samples per direction, descriptor and code and notes the lines that were refused. Only after the
 * last line are the samples sorted and turned into the groups of the summary, so a read that fails
 * midway leaves the groups and failures empty. The finished summary can then be shown as a table
 * or written as JSON.
 */
#include "TraceSummary.h"

#include <android/binder_ibinder.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <map>
#include <tuple>

#include "JsonWriter.h"
#include "StatusNames.h"
#include "TextFormat.h"

namespace orbatune::tools {
namespace {

using GroupKey = std::tuple<TraceDirection, std::string, uint32_t>;

// Holds the duration of every call in the group, because exact percentiles need the full list.
// Memory therefore grows with the number of calls in the trace.
struct GroupSamples {
    uint64_t failed = 0;
    std::vector<uint64_t> durations;
};

// Nearest rank: the smallest sample with at least `percent`% of the
// samples at or below it.
uint64_t percentile(const std::vector<uint64_t>& sorted, unsigned percent) {
    // Adding 99 rounds the division up. For 10 samples the 90th percentile has rank (900 + 99) /
    // 100 = 9, which is index 8, and the 99th has rank 10, the largest. `sorted` must not be
    // empty, and no group is, since line() adds a sample whenever it creates one.
    const size_t rank = (sorted.size() * percent + 99) / 100;
    return sorted[rank == 0 ? 0 : rank - 1];
}

// Call line() for each line and then finish() once, as a second call would append the groups
// again. The namer and the summary are held by reference and must outlive this object.
class Summarizer {
  public:
    Summarizer(const OperationNamer& namer, TraceSummary& summary)
        : namer_(namer), summary_(summary) {}

    void line(uint64_t number, std::string_view text, bool tooLong) {
        std::string reason;
        std::optional<TraceEntry> entry;
        if (tooLong) {
            reason = "longer than " + std::to_string(kMaxTraceLineBytes) + " bytes";
        } else {
            entry = parseTraceLine(text, &reason);
        }
        if (!entry) {
            ++summary_.malformed;
            // Only the first few reasons are kept, while the count goes on, so a file full of bad
            // lines cannot swell the summary.
            if (summary_.malformedExamples.size() < kMalformedExamples) {
                summary_.malformedExamples.emplace_back(number, std::move(reason));
            }
            return;
        }
        ++summary_.lines;
        // The descriptor is moved into the key, so the entry's own copy must not be used after
        // this.
        GroupSamples& group =
                groups_[GroupKey(entry->direction, std::move(entry->descriptor), entry->code)];
        group.durations.push_back(entry->durationNs);
        if (entry->status != STATUS_OK) {
            ++group.failed;
            ++failures_[entry->status];
        }
    }

    // The maps are walked in key order, which gives the groups and failures the sorted order that
    // the summary promises.
    void finish() {
        for (auto& [key, samples] : groups_) {
            TraceCallGroup group;
            group.direction = std::get<0>(key);
            group.descriptor = std::get<1>(key);
            group.code = std::get<2>(key);
            // Calling an empty std::function would throw, so a missing namer is treated like one
            // that does not know the code.
            group.operation = namer_ ? namer_(group.descriptor, group.code) : std::string();
            if (group.operation.empty()) group.operation = defaultOperationName(group.code);
            group.calls = samples.durations.size();
            group.failed = samples.failed;
            std::sort(samples.durations.begin(), samples.durations.end());
            group.p50Ns = percentile(samples.durations, 50);
            group.p90Ns = percentile(samples.durations, 90);
            group.p99Ns = percentile(samples.durations, 99);
            group.maxNs = samples.durations.back();
            summary_.groups.push_back(std::move(group));
        }
        for (const auto& [status, count] : failures_)
            summary_.failures.push_back(TraceStatusCount{status, count});
    }

  private:
    const OperationNamer& namer_;
    TraceSummary& summary_;
    std::map<GroupKey, GroupSamples> groups_;
    std::map<int32_t, uint64_t> failures_;
};

// Shows microseconds with one decimal, cut off and not rounded: 1999 ns gives "1.9".
std::string micros(uint64_t nanos) {
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIu64 ".%01" PRIu64, nanos / 1000, nanos % 1000 / 100);
    return text;
}

const char* directionName(TraceDirection direction) {
    return direction == TraceDirection::kSend ? "send" : "serve";
}

}  // namespace

std::string defaultOperationName(uint32_t code) {
    if (code > LAST_CALL_TRANSACTION) {
        std::string chars;
        for (int shift = 24; shift >= 0; shift -= 8) {
            const char c = static_cast<char>((code >> shift) & 0xff);
            // One byte that is not a visible character, a space included, makes the whole code a
            // number: 0x01000000 shows as "16777216". Bytes from 0x80 up fail one of the two tests
            // whether char is signed or not.
            if (c < 0x21 || c > 0x7e) return std::to_string(code);
            chars.push_back(c);
        }
        return chars;
    }
    return std::to_string(code);
}

bool summarizeTrace(std::FILE* file, const OperationNamer& namer, TraceSummary* summary,
                    std::string* error) {
    *summary = TraceSummary();
    // The summary is cleared first, so it can be reused. `error` must not be null, as it is
    // written without a check.
    Summarizer summarizer(namer, *summary);
    std::string line;
    bool tooLong = false;
    uint64_t number = 0;
    char chunk[8192];
    size_t got;
    // Closes the line gathered so far and resets the state for the next. Empty lines are numbered
    // too, and count as malformed.
    const auto endLine = [&] {
        summarizer.line(++number, line, tooLong);
        line.clear();
        tooLong = false;
    };
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        std::string_view rest(chunk, got);
        while (!rest.empty()) {
            const size_t newline = rest.find('\n');
            const std::string_view piece = rest.substr(0, newline);
            if (!tooLong) {
                // `line` never exceeds the limit, so the subtraction cannot wrap. Once a line is
                // too long, its text is dropped and the rest is skipped up to the newline.
                if (piece.size() > kMaxTraceLineBytes - line.size()) {
                    tooLong = true;
                    line.clear();
                } else {
                    line.append(piece);
                }
            }
            // The line goes on in the next chunk, so what has been gathered stays in `line`.
            if (newline == std::string_view::npos) break;
            endLine();
            rest.remove_prefix(newline + 1);
        }
    }
    // fread returns 0 both at the end of the file and on failure, and ferror tells the two apart.
    if (std::ferror(file)) {
        *error = std::strerror(errno);
        return false;
    }
    // A last line without its newline was cut off mid-write.
    if (!line.empty() || tooLong) endLine();
    summarizer.finish();
    return true;
}

std::string formatTraceSummary(const TraceSummary& summary) {
    std::string out = std::to_string(summary.lines) + " transactions, " +
                      std::to_string(summary.malformed) + " malformed lines\n";
    if (!summary.groups.empty()) {
        char row[512];
        std::snprintf(row, sizeof row, "\n%-5s  %-24s %8s %6s %10s %10s %10s %10s  %s\n", "dir",
                      "operation", "calls", "failed", "p50 us", "p90 us", "p99 us", "max us",
                      "interface");
        out += row;
        for (const TraceCallGroup& group : summary.groups) {
            // The header row uses the same widths, so a change to one format must be made in both.
            // The times arrive as text from micros and are padded as strings.
            std::snprintf(row, sizeof row,
                          "%-5s  %-24s %8" PRIu64 " %6" PRIu64 " %10s %10s %10s %10s  %s\n",
                          directionName(group.direction), showWord(group.operation).c_str(),
                          group.calls, group.failed, micros(group.p50Ns).c_str(),
                          micros(group.p90Ns).c_str(), micros(group.p99Ns).c_str(),
                          micros(group.maxNs).c_str(), showWord(group.descriptor).c_str());
            out += row;
        }
    }
    if (!summary.failures.empty()) {
        out += "\nfailed calls by status:\n";
        for (const TraceStatusCount& failure : summary.failures) {
            out += "  " + describeStatus(failure.status) + ": " + std::to_string(failure.count) +
                   "\n";
        }
    }
    if (!summary.malformedExamples.empty()) {
        out += "\nmalformed lines:\n";
        for (const auto& [number, reason] : summary.malformedExamples)
            out += "  line " + std::to_string(number) + ": " + reason + "\n";
        // With 7 malformed lines and 5 shown, this adds "... 2 more".
        if (summary.malformed > summary.malformedExamples.size()) {
            out += "  ... " + std::to_string(summary.malformed - summary.malformedExamples.size()) +
                   " more\n";
        }
    }
    return out;
}

// Writes members only: the caller must have opened the object and must close it. Unlike the table,
// it gives durations in whole nanoseconds and the code next to the operation's name.
void writeTraceSummaryJson(const TraceSummary& summary, JsonWriter& json) {
    json.key("transactions").value(summary.lines);
    json.key("malformed").value(summary.malformed);
    json.key("calls").beginArray();
    for (const TraceCallGroup& group : summary.groups) {
        json.beginObject()
                .key("direction")
                .value(directionName(group.direction))
                .key("descriptor")
                .value(group.descriptor)
                .key("code")
                .value(static_cast<uint64_t>(group.code))
                .key("operation")
                .value(group.operation)
                .key("calls")
                .value(group.calls)
                .key("failed")
                .value(group.failed)
                .key("p50_ns")
                .value(group.p50Ns)
                .key("p90_ns")
                .value(group.p90Ns)
                .key("p99_ns")
                .value(group.p99Ns)
                .key("max_ns")
                .value(group.maxNs)
                .endObject();
    }
    json.endArray();
    json.key("failures").beginArray();
    for (const TraceStatusCount& failure : summary.failures) {
        json.beginObject()
                .key("status")
                .value(failure.status)
                .key("name")
                .value(statusName(failure.status))
                .key("count")
                .value(failure.count)
                .endObject();
    }
    json.endArray();
    json.key("malformed_lines").beginArray();
    for (const auto& [number, reason] : summary.malformedExamples) {
        json.beginObject().key("line").value(number).key("reason").value(reason).endObject();
    }
    json.endArray();
}

}  // namespace orbatune::tools
