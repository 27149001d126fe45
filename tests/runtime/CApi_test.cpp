/*
 * Calls the C functions from C++; 41 must become 42.
 */
#include "CApi.h"

#include <gtest/gtest.h>

namespace {

TEST(CApiTest, CallsFromCWork) {
    EXPECT_TRUE(cApiStatusIsOk());
    EXPECT_EQ(cApiIncrementThroughTransaction(41), 42);
}

}  // namespace
