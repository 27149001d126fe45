#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Nonzero when an int32 written to a new parcel reads back unchanged. */
int parcelRoundTripFromC(int32_t value);

#ifdef __cplusplus
}
#endif
