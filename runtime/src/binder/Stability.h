// Moved to object/Stability.h; this header goes once nothing includes it.
#include "object/Stability.h"
