// The object behind the C type AIBinder_Weak.
#pragma once

#include "object/Sp.h"

struct AIBinder_Weak {
    binder_host::Wp<AIBinder> binder;
};
