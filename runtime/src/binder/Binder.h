// Moved to object/Binder.h; this header goes once nothing includes it.
#include "object/Binder.h"
