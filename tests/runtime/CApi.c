/* Every public C header, compiled as strict C11. */
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <android/binder_process.h>
#include <android/binder_stability.h>
#include <android/binder_status.h>
#include <binder_host.h>

#include "CApi.h"

/* Answers any transaction code with the request's integer plus one, so 41 comes back as 42. A
   failed read returns its own status before anything is written to the reply. */
static binder_status_t onTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                                  AParcel* out) {
    int32_t value = 0;
    binder_status_t status;
    (void)binder;
    (void)code;
    status = AParcel_readInt32(in, &value);
    if (status != STATUS_OK) return status;
    return AParcel_writeInt32(out, value + 1);
}

static void* onCreate(void* args) {
    /* Passes the argument of AIBinder_new, NULL here, straight through as user data, so onDestroy
       has nothing to free. */
    return args;
}
static void onDestroy(void* userData) {
    (void)userData;
}

int32_t cApiIncrementThroughTransaction(int32_t value) {
    AIBinder_Class* clazz = AIBinder_Class_define("c.api.test", onCreate, onDestroy, onTransact);
    AIBinder* binder = AIBinder_new(clazz, NULL);
    AParcel* in = NULL;
    AParcel* out = NULL;
    int32_t result = -1;
    /* The chain stops at the first failure and leaves result at -1, so nothing is sent unless the
       value is already in the parcel. */
    if (AIBinder_prepareTransaction(binder, &in) == STATUS_OK &&
        AParcel_writeInt32(in, value) == STATUS_OK &&
        AIBinder_transact(binder, FIRST_CALL_TRANSACTION, &in, &out, FLAG_PRIVATE_VENDOR) ==
                STATUS_OK) {
        AParcel_readInt32(out, &result);
    }
    /* Runs after success and failure alike; out is still NULL if the chain stopped early. */
    AParcel_delete(in);
    AParcel_delete(out);
    AIBinder_decStrong(binder);
    return result;
}

bool cApiStatusIsOk(void) {
    AStatus* status = AStatus_newOk();
    bool ok = AStatus_isOk(status);
    AStatus_delete(status);
    return ok;
}
