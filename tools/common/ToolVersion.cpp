/*
 * Builds the `--version` output as text or as JSON, both from the same build-time version macro
 * and the interface identity the caller passes in.
 */
#include "ToolVersion.h"

#include "JsonWriter.h"
#include "TextFormat.h"

// Given by the build from the project's version, so that it has one owner.
#ifndef ORBATUNE_PROJECT_VERSION
#error "ORBATUNE_PROJECT_VERSION must be defined by the build"
#endif

namespace orbatune::tools {

std::string_view projectVersion() {
    // The macro must expand to a string literal, whose storage lasts for the whole run, because
    // the returned view owns nothing.
    return ORBATUNE_PROJECT_VERSION;
}

std::string versionText(std::string_view program, const InterfaceIdentity& interface) {
    // Each view becomes a std::string first, as operator+ does not join the two.
    return std::string(program) + " " + std::string(projectVersion()) + "\ninterface " +
           std::string(interface.descriptor) + " version " + std::to_string(interface.version) +
           ", hash " + showWord(interface.hash) + "\n";
}

std::string versionJson(std::string_view program, const InterfaceIdentity& interface) {
    JsonWriter json;
    json.beginObject().key("program").value(program).key("version").value(projectVersion());
    json.key("interface").beginObject().key("descriptor").value(interface.descriptor);
    json.key("version").value(interface.version).key("hash").value(interface.hash);
    json.endObject().endObject();
    return json.text() + "\n";
}

}  // namespace orbatune::tools
