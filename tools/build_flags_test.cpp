/*
 * Checks that a build expected to be sanitized really is, once through compiler macros and once by
 * provoking an overflow. Without ISOQUAD_EXPECT_ASAN both tests are skipped.
 */
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
constexpr bool ASAN_COMPILED_IN = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool ASAN_COMPILED_IN = true;
#else
constexpr bool ASAN_COMPILED_IN = false;
#endif
#else
constexpr bool ASAN_COMPILED_IN = false;
#endif

TEST(BuildFlags, SanitizerPresetReallyInstrumentsTheCode) {
#if defined(ISOQUAD_EXPECT_ASAN)
  EXPECT_TRUE(ASAN_COMPILED_IN) << "the sanitizer preset did not reach the compiler";
#else
  GTEST_SKIP() << "not a sanitizer build";
#endif
}

// The volatile operands keep the compiler from working out the sum beforehand, so the overflow
// happens at run time, inside the death test's child process.
TEST(BuildFlags, UndefinedBehaviourIsFatal) {
#if defined(ISOQUAD_EXPECT_ASAN)
  // Overflowing a signed int must abort the process under -fno-sanitize-recover.
  EXPECT_DEATH(
      {
        volatile int big = 0x7fffffff;
        volatile int result = big + 1;
        (void)result;
      },
      "signed integer overflow");
#else
  GTEST_SKIP() << "not a sanitizer build";
#endif
}
