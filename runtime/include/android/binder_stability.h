/*
 * Stability of binders: which partitions may rely on an object's interface.
 */
#pragma once

#include <android/binder_ibinder.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Marks a new local binder as stable across the vendor interface (VINTF),
 * before it is handed to anyone. The mark travels with the binder when it is
 * sent to another process. */
void AIBinder_markVintfStability(AIBinder* binder);

#ifdef __cplusplus
}  // extern "C"
#endif
