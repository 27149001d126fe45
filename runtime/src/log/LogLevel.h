// Moved to base/LogLevel.h; this header goes once nothing includes it.
#include "base/LogLevel.h"
