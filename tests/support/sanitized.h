// Whether this test binary was built with AddressSanitizer: its shadow memory needs far more
// address space than a tight limit leaves, and it runs the model several times slower, so
// tests of memory limits or of real-time timing leave those checks to the plain builds.
#pragma once

namespace support {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

}  // namespace support
