// What `--version` prints for both programs: the project's version and the
// interface they were built with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orbatune::tools {

// The interface a program was built with, from the interface library's
// constants (the descriptor, ITarvoAidlInterface::version and ::hash).
struct InterfaceIdentity {
    std::string_view descriptor;
    int32_t version = 0;
    std::string_view hash;
};

// The version of the project the tools were built from ("1.0.0").
std::string_view projectVersion();

// Two lines for a person:
//   orbatune 1.0.0
//   interface vendor.zorvik.hardware.orbatune.ITarvoAidlInterface version 1, hash 1a2b...
std::string versionText(std::string_view program, const InterfaceIdentity& interface);

// One line of JSON: {"program":..., "version":..., "interface":{"descriptor":...,
// "version":..., "hash":...}}.
std::string versionJson(std::string_view program, const InterfaceIdentity& interface);

}  // namespace orbatune::tools
