// Whether this test program is built with AddressSanitizer or ThreadSanitizer,
// whose runtimes reserve address space and replace the allocator: tests that
// limit the address space or rely on the allocator's own failures skip there.
#ifndef VEMCTH_TESTS_SANITIZED_H_
#define VEMCTH_TESTS_SANITIZED_H_

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

#endif  // VEMCTH_TESTS_SANITIZED_H_
