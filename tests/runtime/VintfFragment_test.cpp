// VINTF manifest fragments: what they declare, and every kind of malformed
// fragment refused with its reason, leaving the list as it was.
#include "process/VintfFragment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace binder_host::process {
namespace {

// The body goes in unescaped, so a case can put broken markup inside an otherwise good root
// element.
std::string manifest(const std::string& body) {
    return "<manifest version=\"1.0\" type=\"device\">" + body + "</manifest>";
}

// The format attribute is what makes a hal count: the cases below show that one with another
// format, or with none, adds no instances.
std::string aidlHal(const std::string& body) {
    return "<hal format=\"aidl\">" + body + "</hal>";
}

// An instance is the package name, a dot, the interface, a slash and the instance name: `a.b` with
// `IFoo/x` gives `a.b.IFoo/x`. The element form gives one entry for each `<instance>`, so one
// interface with `one` and `two` gives two.
TEST(VintfFragment, DeclaresTheAidlInstancesInBothForms) {
    struct Case {
        const char* what;
        std::string fragment;
        std::vector<std::string> expected;
    };
    // The third case puts `<fqname>` before `<name>`, so the package can be joined on only once
    // the whole hal has been read. The fourth puts an `<fqname>` inside an unknown element, where
    // it must not count as the hal's own.
    const Case cases[] = {
            {"the project's own fragment",
             "<manifest version=\"1.0\" type=\"device\">\n"
             "    <hal format=\"aidl\">\n"
             "        <name>vendor.zorvik.hardware.orbatune</name>\n"
             "        <version>1</version>\n"
             "        <fqname>ITarvoAidlInterface/default</fqname>\n"
             "    </hal>\n"
             "</manifest>\n",
             {"vendor.zorvik.hardware.orbatune.ITarvoAidlInterface/default"}},
            {"interface and instance elements",
             manifest(aidlHal("<name>a.b</name><interface><name>IFoo</name>"
                              "<instance>one</instance><instance>two</instance></interface>")),
             {"a.b.IFoo/one", "a.b.IFoo/two"}},
            {"several hals, HIDL and native ones skipped",
             manifest(aidlHal("<name>a.b</name><fqname>IFoo/x</fqname>") +
                      "<hal format=\"hidl\"><name>c.d</name><fqname>@1.0::IBar/y</fqname></hal>"
                      "<hal><name>e.f</name><fqname>@2.0::IBaz/z</fqname></hal>" +
                      aidlHal("<fqname>IQux/w</fqname><name>g.h</name>")),
             {"a.b.IFoo/x", "g.h.IQux/w"}},
            {"unknown elements and attributes",
             manifest("<kernel target-level=\"5\"/>" +
                      aidlHal("<name updatable=\"x\">a.b</name><extra><fqname>INo/no</fqname>"
                              "</extra><fqname>IFoo/x</fqname>")),
             {"a.b.IFoo/x"}},
            {"an empty manifest", manifest(""), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The entry already there shows that a successful parse appends to the caller's list and
        // does not replace it.
        std::vector<std::string> instances{"kept"};
        std::string error;
        // A failed assertion ends the whole test, so the cases after it do not run.
        ASSERT_TRUE(parseVintfFragment(c.fragment, &instances, &error)) << error;
        std::vector<std::string> expected{"kept"};
        // The vectors are compared in order, so instances have to come out in document order.
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(instances, expected);
    }
}

// Each reason is a piece of the error text, enough to tell that the fragment was refused for the
// fault it was built to have and not for another one.
TEST(VintfFragment, MalformedFragmentsAreRefusedWithTheReason) {
    struct Case {
        std::string fragment;
        const char* reason;
    };
    // Inside `<manifest>`, these kMaxFragmentDepth elements reach one level more than the limit.
    // They are left unclosed, yet the expected reason is the depth and not a mismatched tag, so
    // the limit must act when an element opens, before `</manifest>` is reached.
    std::string deep;
    for (size_t i = 0; i < kMaxFragmentDepth; ++i)
        deep += "<a>";
    // The last case gives its length, 10 + 1 + 11 = 22 characters, because a string made from the
    // literal alone would stop at the NUL and hold just `<manifest>`, which fails for another
    // reason.
    const Case cases[] = {
            {"", "no element found"},
            {"<manifest>", "no element found"},
            {"<manifest></hal>", "mismatched tag"},
            {"<hal format=\"aidl\"></hal>", "not <manifest>"},
            {"<!DOCTYPE manifest [<!ENTITY a \"aaaa\">]>" + manifest(""),
             "document type declarations"},
            {manifest(deep), "nested too deep"},
            {manifest(aidlHal("<name>" + std::string(kMaxFragmentTextSize + 1, 'a') + "</name>")),
             "text longer than"},
            {manifest(aidlHal("<fqname>IFoo/x</fqname>")), "no usable <name>"},
            {manifest(aidlHal("<name>a b</name><fqname>IFoo/x</fqname>")), "no usable <name>"},
            {manifest(aidlHal("<name>a.b</name><fqname>IFoo</fqname>")), "IName/instance"},
            {manifest(aidlHal("<name>a.b</name><fqname>@1.0::IFoo/x</fqname>")), "IName/instance"},
            {manifest(aidlHal("<name>a.b</name><fqname>IFoo/x/y</fqname>")), "IName/instance"},
            {manifest(aidlHal("<name>a.b</name><fqname>IFoo./x</fqname>")), "IName/instance"},
            {manifest(aidlHal("<name>a.b</name><fqname>c.IFoo/x</fqname>")), "IName/instance"},
            {manifest(aidlHal("<name>a.</name><fqname>IFoo/x</fqname>")), "no usable <name>"},
            {manifest(aidlHal("<name>a..b</name><fqname>IFoo/x</fqname>")), "no usable <name>"},
            {manifest(aidlHal("<name>ve!o</name><fqname>IFoo/x</fqname>")), "no usable <name>"},
            {manifest(aidlHal("<name>a.b</name><interface><name>I.Foo</name><instance>x"
                              "</instance></interface>")),
             "no usable <name>"},
            {manifest(aidlHal("<name>a.b</name><interface><instance>x</instance></interface>")),
             "no usable <name>"},
            {manifest(aidlHal("<name>a.b</name><interface><name>IFoo</name><instance> "
                              "</instance></interface>")),
             "<instance> is empty"},
            {manifest(aidlHal("<name>a.b</name><fqname>IFoo/x</fqname>")) + "<manifest/>",
             "junk after document element"},
            {std::string("<manifest>\0</manifest>", 22), "not well-formed"},
    };
    for (const Case& c : cases) {
        // Cut to 80 characters, since the case for over-long text would otherwise fill the failure
        // message.
        SCOPED_TRACE(c.fragment.substr(0, 80));
        std::vector<std::string> instances{"kept"};
        std::string error;
        EXPECT_FALSE(parseVintfFragment(c.fragment, &instances, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // Matters above all where good content comes before the fault: in the "junk after document
        // element" case a complete hal has been read before the second root appears, so instances
        // may reach the caller's list only after the whole document is accepted.
        EXPECT_EQ(instances, std::vector<std::string>{"kept"});
    }
}

}  // namespace
}  // namespace binder_host::process
