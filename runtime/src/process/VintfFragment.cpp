/*
 * Turns one manifest fragment into full instance names in a single expat pass. The element and
 * text callbacks forward to start, text and end, which track the element depth and gather text.
 * Names climb a level as elements close: an interface's instances go into its hal's list, and the
 * hal's into the result. The caller's vector is touched only once the whole document has parsed.
 * The first failure is kept, stops the parser and turns later callbacks into no-ops.
 */
#include "process/VintfFragment.h"

#include <expat.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace binder_host::process {
namespace {

// The result is a view into the given text, so it must be used before that string changes. Text of
// nothing but white space gives an empty view, which the name checks below then refuse.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n";
    const size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The rule for the instance part. White space inside a name is refused too, since trimming removes
// it only at the ends.
bool isName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        if (c == '/' || c == ' ' || c == '\t' || c == '\r' || c == '\n') return false;
    }
    return true;
}

// An AIDL identifier: what an interface's name is, and each part of a
// package. Anything else could not be looked up as "package.IName/instance".
bool isIdentifier(std::string_view name) {
    if (name.empty()) return false;
    const auto letter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    if (!letter(name.front())) return false;
    for (char c : name) {
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    }
    return true;
}

// Checks the parts between dots one by one: "vendor.zorvik" passes as "vendor" and then "zorvik".
// In ".a", "a..b" and "a." one part is empty, which isIdentifier refuses.
bool isPackage(std::string_view name) {
    for (;;) {
        const size_t dot = name.find('.');
        if (!isIdentifier(name.substr(0, dot))) return false;
        if (dot == std::string_view::npos) return true;
        name.remove_prefix(dot + 1);
    }
}

struct ParserDeleter {
    void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

// Element depths of the fragment's shape: <manifest> is 1, <hal> 2, its
// <name>, <fqname> and <interface> 3, an interface's <name> and <instance> 4.
class FragmentReader {
  public:
    bool parse(std::string_view bytes, std::vector<std::string>* instances, std::string* error) {
        // XML_Parse takes the length as an int, so a larger size would not survive the cast below.
        if (bytes.size() > INT_MAX) {
            *error = "too large";
            return false;
        }
        std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(nullptr));
        if (!parser) {
            *error = "out of memory";
            return false;
        }
        // Borrowed from the unique_ptr, for the handlers to ask for the line number and to stop
        // the parse.
        parser_ = parser.get();
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &FragmentReader::onStart, &FragmentReader::onEnd);
        XML_SetCharacterDataHandler(parser_, &FragmentReader::onText);
        XML_SetStartDoctypeDeclHandler(parser_, &FragmentReader::onDoctype);
        const XML_Status status =
                XML_Parse(parser_, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE);
        // A handler that failed has also stopped the parser, which makes XML_Parse report an error
        // of its own. The handler's reason is the useful one and must not be overwritten by it.
        if (failure_.empty() && status != XML_STATUS_OK) {
            failure_ = "line " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ": " +
                       XML_ErrorString(XML_GetErrorCode(parser_));
        }
        if (failure_.empty() && !sawManifest_) failure_ = "no <manifest> element";
        if (!failure_.empty()) {
            *error = std::move(failure_);
            return false;
        }
        instances->insert(instances->end(), std::make_move_iterator(found_.begin()),
                          std::make_move_iterator(found_.end()));
        return true;
    }

  private:
    // Which text is being gathered. The two name kinds have strings of their own, as they are
    // needed until the enclosing element closes; an fqname or an instance is used up at its own
    // end and shares text_.
    enum class Capture { kNone, kHalName, kFqname, kInterfaceName, kInstance };

    // The handlers are static because expat calls plain functions; `self` is the reader given to
    // XML_SetUserData.
    static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char** attributes) {
        static_cast<FragmentReader*>(self)->guarded(
                [&](FragmentReader& reader) { reader.start(name, attributes); });
    }
    static void XMLCALL onEnd(void* self, const XML_Char* name) {
        static_cast<FragmentReader*>(self)->guarded(
                [&](FragmentReader& reader) { reader.end(name); });
    }
    static void XMLCALL onText(void* self, const XML_Char* text, int length) {
        static_cast<FragmentReader*>(self)->guarded(
                [&](FragmentReader& reader) { reader.text(text, length); });
    }
    static void XMLCALL onDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*,
                                  int) {
        // Entities could make a few bytes into many; fragments need none.
        static_cast<FragmentReader*>(self)->fail("document type declarations are not accepted");
    }

    // Expat is C: nothing may be thrown through it.
    template <typename Step>
    void guarded(Step step) noexcept {
        // Expat may still deliver a callback after it was told to stop; skipping it keeps the
        // first failure and leaves the half-built state alone.
        if (!failure_.empty()) return;
        try {
            step(*this);
        } catch (const std::bad_alloc&) {
            fail("out of memory");
        }
    }

    // Callable from within any handler, and keeps only the first reason. The line is the one expat
    // has reached, so it must be asked for while the parser lives.
    void fail(const std::string& why) noexcept {
        if (!failure_.empty()) return;
        try {
            failure_ = "line " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ": " + why;
        } catch (const std::bad_alloc&) {
            failure_ = "out of memory";
        }
        XML_StopParser(parser_, XML_FALSE);
    }

    void start(const char* name, const char** attributes) {
        ++depth_;
        // A child element ends the capture of its parent's text: "<name>foo<b/>bar</name>" yields
        // "foo".
        capture_ = Capture::kNone;
        if (depth_ > kMaxFragmentDepth) return fail("elements nested too deep");
        const std::string_view element(name);
        if (depth_ == 1) {
            if (element != "manifest") return fail("the root element is not <manifest>");
            sawManifest_ = true;
        } else if (depth_ == 2 && element == "hal") {
            // Reset for each hal, so one without a format attribute is skipped like one of another
            // format. Expat passes the attributes as name and value in turn, ended by a null.
            inAidlHal_ = false;
            for (const char** attribute = attributes; attribute[0] != nullptr; attribute += 2) {
                if (std::strcmp(attribute[0], "format") == 0) {
                    inAidlHal_ = std::strcmp(attribute[1], "aidl") == 0;
                }
            }
            halName_.clear();
            halInstances_.clear();
        } else if (depth_ == 3 && inAidlHal_) {
            if (element == "name") {
                capture_ = Capture::kHalName;
                // A second <name> in the same hal starts over, so the last one counts.
                halName_.clear();
            } else if (element == "fqname") {
                capture_ = Capture::kFqname;
                text_.clear();
            } else if (element == "interface") {
                inInterface_ = true;
                interfaceName_.clear();
                interfaceInstances_.clear();
            }
        } else if (depth_ == 4 && inInterface_) {
            if (element == "name") {
                capture_ = Capture::kInterfaceName;
                interfaceName_.clear();
            } else if (element == "instance") {
                capture_ = Capture::kInstance;
                text_.clear();
            }
        }
    }

    // Expat may split one run of text over several calls, so pieces are appended until the element
    // ends.
    void text(const char* text, int length) {
        if (capture_ == Capture::kNone || length <= 0) return;
        std::string& into = capture_ == Capture::kHalName         ? halName_
                            : capture_ == Capture::kInterfaceName ? interfaceName_
                                                                  : text_;
        // `into` never exceeds the limit, so the subtraction cannot wrap, whereas adding the sizes
        // would need a check of its own. With 1000 bytes held, a piece of 24 fits and one of 25
        // fails. White space that is trimmed later counts as well.
        if (static_cast<size_t>(length) > kMaxFragmentTextSize - into.size()) {
            return fail("text longer than " + std::to_string(kMaxFragmentTextSize) + " bytes");
        }
        into.append(text, static_cast<size_t>(length));
    }

    void end(const char* name) {
        const std::string_view element(name);
        // Still set only when the closing element is the one that began the capture, because a
        // child's start clears it. That is why the two cases below need no look at the element's
        // name.
        const Capture captured = capture_;
        capture_ = Capture::kNone;
        if (captured == Capture::kFqname) {
            // "IName/instance"; HIDL's "@1.0::IName/instance" has no place
            // in an AIDL hal.
            const std::string_view fqname = trimmed(text_);
            // Split at the first slash: "IName/default" gives "IName" and "default". In
            // "IName/a/b" the rest is "a/b", which isName refuses for its slash.
            const size_t slash = fqname.find('/');
            if (slash == std::string_view::npos || !isIdentifier(fqname.substr(0, slash)) ||
                !isName(fqname.substr(slash + 1))) {
                return fail("<fqname> is not of the form IName/instance");
            }
            // Makes a string of its own, since the view points into text_, which the next capture
            // clears.
            halInstances_.emplace_back(fqname);
        } else if (captured == Capture::kInstance) {
            const std::string_view instance = trimmed(text_);
            if (!isName(instance)) return fail("an <instance> is empty or holds a '/'");
            interfaceInstances_.emplace_back(instance);
        } else if (depth_ == 3 && inInterface_ && element == "interface") {
            inInterface_ = false;
            const std::string_view interface = trimmed(interfaceName_);
            if (!isIdentifier(interface)) return fail("an <interface> has no usable <name>");
            // The names are joined only when the interface closes, so its <name> may stand before
            // or after its instances. An interface without instances adds nothing, though its name
            // was still checked.
            for (const std::string& instance : interfaceInstances_) {
                halInstances_.push_back(std::string(interface) + "/" + instance);
            }
        } else if (depth_ == 2 && inAidlHal_ && element == "hal") {
            inAidlHal_ = false;
            const std::string_view package = trimmed(halName_);
            if (!isPackage(package)) return fail("an aidl <hal> has no usable <name>");
            // The package goes in front here for the same reason: package "a.b" and
            // "IName/default" become "a.b.IName/default", wherever the hal's <name> stood among
            // its children.
            for (const std::string& instance : halInstances_) {
                found_.push_back(std::string(package) + "." + instance);
            }
        }
        // Last, because the tests above need the depth of the element being closed. A failing
        // return skips it, which does no harm as no later step runs.
        --depth_;
    }

    XML_Parser parser_ = nullptr;
    // Empty means no failure so far; every handler and the end of parse go by that.
    std::string failure_;
    size_t depth_ = 0;
    bool sawManifest_ = false;
    bool inAidlHal_ = false;
    bool inInterface_ = false;
    Capture capture_ = Capture::kNone;
    std::string halName_;
    std::string interfaceName_;
    std::string text_;
    std::vector<std::string> halInstances_;        // "IName/instance", of the current hal
    std::vector<std::string> interfaceInstances_;  // of the current <interface>
    // Full names of the hals closed so far, held back here so that a failure later in the document
    // leaves the caller's vector as it was.
    std::vector<std::string> found_;
};

}  // namespace

bool parseVintfFragment(std::string_view bytes, std::vector<std::string>* instances,
                        std::string* error) noexcept {
    try {
        FragmentReader reader;
        return reader.parse(bytes, instances, error);
    } catch (const std::bad_alloc&) {
        // Only the last step, handing over the result, can get here.
        error->clear();
        return false;
    }
}

}  // namespace binder_host::process
