// Moved to base/Log.h; this header goes once nothing includes it.
#include "base/Log.h"
