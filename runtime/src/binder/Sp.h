// Moved to object/Sp.h; this header goes once nothing includes it.
#include "object/Sp.h"
