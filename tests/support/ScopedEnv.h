// An environment variable set (or unset) for one scope.
#pragma once

#include <stdlib.h>

#include <string>

namespace binder_host::testing {

// Sets `name` to `value` (unsets it for null) until the end of the scope,
// then puts back what was there. Not thread-safe, as setenv is not: make it
// before the test starts threads.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = ::getenv(name)) {
            hadOld_ = true;
            old_ = old;
        }
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (hadOld_) {
            ::setenv(name_.c_str(), old_.c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    bool hadOld_ = false;
    std::string old_;
};

}  // namespace binder_host::testing
