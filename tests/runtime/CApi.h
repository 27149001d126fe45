/* The C side of c_api_test. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t cApiIncrementThroughTransaction(int32_t value);
bool cApiStatusIsOk(void);

#ifdef __cplusplus
}
#endif
