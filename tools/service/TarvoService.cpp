/*
 * Serves event, config and dump calls from an event log and a config store that share one mutex.
 * Each operation holds the mutex just long enough to change, copy or format that state, then logs
 * and answers from local copies, so slow output does not hold up other threads. Log lines can
 * therefore appear in a different order from the changes they report. Requests the store refuses
 * become binder error statuses here, and the reason also goes to the service log.
 */
#include "TarvoService.h"

#include <android/binder_ibinder.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "ServiceDump.h"
#include "TextFormat.h"

namespace orbatune::tools {
namespace {

using aidl::vendor::zorvik::hardware::orbatune::ConfigsAidl;
using aidl::vendor::zorvik::hardware::orbatune::StatusAidl;

// Lists in log lines are cut here, so that one call cannot flood the log.
constexpr size_t kLoggedListElements = 16;

// Binder keeps the calling identity per thread, so this has to run on the serving thread while the
// call is still in progress.
std::string caller() {
    return "(pid " + std::to_string(AIBinder_getCallingPid()) + ", uid " +
           std::to_string(AIBinder_getCallingUid()) + ")";
}

std::string list(const std::vector<int32_t>& values) {
    return formatIntList(values, kLoggedListElements);
}

// A write may take part of the text, so each pass resumes after the bytes already taken: if 6 of
// 10 go out first, the next pass offers 4 from offset 6. An empty text succeeds without a write.
binder_status_t writeAll(int fd, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        // An interrupted write moved nothing and is tried again. A result of zero counts as a
        // failure below, since repeating it might never end.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return STATUS_UNKNOWN_ERROR;
        written += static_cast<size_t>(n);
    }
    return STATUS_OK;
}

}  // namespace

TarvoService::TarvoService(std::string name, ServiceLog& log, std::chrono::milliseconds replyDelay)
    : name_(std::move(name)), log_(log), replyDelay_(replyDelay) {}

ndk::ScopedAStatus TarvoService::tarvoEvent(int32_t in_code, const std::string& in_text,
                                            const std::vector<int32_t>& in_params) {
    uint64_t sequence = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The number is copied out under the lock, so nothing that append returns is used once
        // another thread can change the log.
        sequence = events_.append(in_code, in_text, in_params).sequence;
    }
    // A call gives at most one line: the detailed form replaces the short one instead of adding to
    // it.
    if (log_.enabled(Verbosity::kDetails)) {
        // The text is cut before it is quoted, so a huge argument costs no more to quote than
        // kMaxTextBytes bytes. An empty text is fine, as substr accepts position 0.
        log_.write(Verbosity::kDetails,
                   "tarvoEvent #" + std::to_string(sequence) + " code " + std::to_string(in_code) +
                           " text " + quoteText(in_text.substr(0, EventLog::kMaxTextBytes)) +
                           " params " + list(in_params) + " " + caller());
    } else if (log_.enabled(Verbosity::kCalls)) {
        log_.write(Verbosity::kCalls,
                   "tarvoEvent #" + std::to_string(sequence) + " code " + std::to_string(in_code) +
                           ", " + std::to_string(in_text.size()) + " bytes of text, " +
                           std::to_string(in_params.size()) + " params " + caller());
    }
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus TarvoService::tarvoGetConfig(const std::vector<int32_t>& in_request,
                                                StatusAidl* out_status, ConfigsAidl* out_configs) {
    // Logged ahead of the delay, so the request shows when it arrives and not when its answer is
    // ready.
    if (log_.enabled(Verbosity::kCalls)) {
        log_.write(Verbosity::kCalls, "tarvoGetConfig keys " + list(in_request) + " " + caller());
    }
    // Sleeping before the lock is taken delays this call alone; under the lock it would stall the
    // other operations too. Requests that end up refused wait as well.
    if (replyDelay_.count() > 0) std::this_thread::sleep_for(replyDelay_);
    ConfigStore::Lookup lookup;
    {
        std::lock_guard<std::mutex> hold(lock_);
        lookup = configs_.lookup(in_request);
    }
    // Both refusals return before the out parameters are touched, so these are filled for a found
    // lookup only.
    switch (lookup.outcome) {
        case ConfigStore::LookupOutcome::kTooManyKeys: {
            const std::string message = std::to_string(in_request.size()) +
                                        " keys asked for; at most " +
                                        std::to_string(ConfigStore::kMaxLookupKeys) + " per call";
            // Needs no enabled() check: the message is built for the status anyway, and write()
            // tests the level itself.
            log_.write(Verbosity::kCalls, "tarvoGetConfig refused: " + message);
            return ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_ARGUMENT,
                                                                    message.c_str());
        }
        case ConfigStore::LookupOutcome::kUnknownKey: {
            const std::string message = "unknown config key " + std::to_string(lookup.unknownKey);
            log_.write(Verbosity::kCalls, "tarvoGetConfig refused: " + message);
            return ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(kErrorUnknownKey,
                                                                           message.c_str());
        }
        case ConfigStore::LookupOutcome::kFound:
            break;
    }
    if (log_.enabled(Verbosity::kDetails)) {
        log_.write(Verbosity::kDetails, "tarvoGetConfig answers " + list(lookup.values));
    }
    // The count is taken before the move below, after which the size of lookup.values can no
    // longer be relied on. Three values give code 3.
    out_status->code = static_cast<int32_t>(lookup.values.size());
    out_configs->values = std::move(lookup.values);
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus TarvoService::tarvoSetConfig(int32_t in_code,
                                                const std::vector<int32_t>& in_firstList,
                                                const std::vector<int32_t>& in_secondList) {
    ConfigStore::SetOutcome outcome;
    size_t stored = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        outcome = configs_.set(in_code, in_firstList, in_secondList);
        // Read under the same lock as the set, so the logged count is the one this call left
        // behind, even if another thread stores keys right after.
        stored = configs_.size();
    }
    const std::string call = "tarvoSetConfig code " + std::to_string(in_code) + " ";
    // A one-way call has no answer to carry a refusal, so the log is the
    // only place a dropped call shows; it is written at every verbosity.
    switch (outcome) {
        case ConfigStore::SetOutcome::kUnequalLists:
            log_.write(Verbosity::kQuiet,
                       call + "dropped: " + std::to_string(in_firstList.size()) + " keys but " +
                               std::to_string(in_secondList.size()) + " values " + caller());
            return ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_ARGUMENT,
                                                                    "lists of unequal length");
        case ConfigStore::SetOutcome::kFull:
            log_.write(Verbosity::kQuiet, call + "dropped: the new keys would exceed " +
                                                  std::to_string(ConfigStore::kDefaultCapacity) +
                                                  " keys " + caller());
            return ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_STATE,
                                                                    "config store full");
        case ConfigStore::SetOutcome::kStored:
            break;
    }
    if (log_.enabled(Verbosity::kDetails)) {
        log_.write(Verbosity::kDetails,
                   call + "keys " + list(in_firstList) + " values " + list(in_secondList) + ", " +
                           countOf(stored, "key", "keys") + " stored " + caller());
    } else if (log_.enabled(Verbosity::kCalls)) {
        log_.write(Verbosity::kCalls, call + countOf(in_firstList.size(), "pair", "pairs") + ", " +
                                              countOf(stored, "key", "keys") + " stored " +
                                              caller());
    }
    return ndk::ScopedAStatus::ok();
}

binder_status_t TarvoService::dump(int fd, const char** args, uint32_t numArgs) {
    // The runtime hands over `numArgs` strings; a null entry is skipped
    // rather than trusted.
    std::vector<std::string_view> parts;
    for (uint32_t i = 0; args != nullptr && i < numArgs; ++i) {
        // The views point into the args strings without copying them, so they must not be kept
        // beyond this call.
        if (args[i] != nullptr) parts.emplace_back(args[i]);
    }
    std::string text;
    {
        std::lock_guard<std::mutex> hold(lock_);
        text = formatDump(name_, configs_, events_, parts);
    }
    // Logged before the output goes out, so a dump whose write fails still shows; the failure
    // itself is reported through the returned status.
    log_.write(Verbosity::kCalls, "dump " + caller());
    return writeAll(fd, text);
}

}  // namespace orbatune::tools
