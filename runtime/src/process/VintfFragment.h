// One VINTF manifest fragment, in the device's XML form, read for the AIDL
// instances it declares:
//
//   <manifest version="1.0" type="device">
//       <hal format="aidl">
//           <name>vendor.zorvik.hardware.orbatune</name>
//           <fqname>ITarvoAidlInterface/default</fqname>
//           <!-- or: <interface><name>ITarvoAidlInterface</name>
//                    <instance>default</instance></interface> -->
//       </hal>
//   </manifest>
//
// Other formats (HIDL, native) and unknown elements are skipped. The bytes
// come from files anybody on the machine may have written: the parser
// (expat) refuses document type declarations, so no entity is ever
// expanded, and nesting and text are bounded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace binder_host::process {

inline constexpr size_t kMaxFragmentDepth = 16;
inline constexpr size_t kMaxFragmentTextSize = 1024;

// Appends to `*instances` the full names ("package.IName/instance") that
// `bytes` declares. False when the fragment is malformed: `*instances` is
// then as it was, and `*error` says why (with the line, where the XML itself
// is broken).
[[nodiscard]] bool parseVintfFragment(std::string_view bytes, std::vector<std::string>* instances,
                                      std::string* error) noexcept;

}  // namespace binder_host::process
