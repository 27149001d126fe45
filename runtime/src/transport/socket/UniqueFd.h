// Moved to base/UniqueFd.h; this header goes once nothing includes it.
#include "base/UniqueFd.h"
namespace binder_host::socket {
using binder_host::UniqueFd;
}
