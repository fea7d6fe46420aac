// The SoftImage handle kind: registration and release of the kind.
#include "TestImageSupport.h"

#include <gtest/gtest.h>

using namespace Ruvio;

namespace {

#if __has_include("RvHandle.h")
// Checks two start and stop pairs by their return codes: 0 when the state changes, -1 when a call
// is repeated or comes too early. Each test ends with its module terminated, so nothing stays
// started for the next.
TEST(SoftImage, KindIsRegisteredOnceAndReleasedOnce) {
    EXPECT_EQ(TerminateSoftImageManager(), -1);
    ASSERT_EQ(InitializeSoftImageManager(), 0);
    EXPECT_EQ(InitializeSoftImageManager(), -1);
    // Compares two successive calls, so no particular result is fixed.
    EXPECT_EQ(DeleteAllSoftImages(), DeleteAllSoftImages());
    EXPECT_EQ(TerminateSoftImageManager(), 0);
    EXPECT_EQ(TerminateSoftImageManager(), -1);
    ASSERT_EQ(InitializeSoftImageManager(), 0);
    EXPECT_EQ(TerminateSoftImageManager(), 0);
}
#endif

TEST(ImageModule, StartsAndEndsOnce) {
    EXPECT_EQ(TerminateImageBufferModule(), -1);
    EXPECT_EQ(InitializeImageBufferModule(), 0);
    EXPECT_EQ(InitializeImageBufferModule(), -1);
    EXPECT_EQ(TerminateImageBufferModule(), 0);
}

}  // namespace
