#pragma once
// Whether this program is built with AddressSanitizer. GCC says so with __SANITIZE_ADDRESS__;
// clang 14 defines no such macro and answers __has_feature(address_sanitizer) instead.
#if defined(__SANITIZE_ADDRESS__)
#define HALVEX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HALVEX_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef HALVEX_ADDRESS_SANITIZER
#define HALVEX_ADDRESS_SANITIZER 0
#endif
// Whether this program is built with ThreadSanitizer (the race check's build).
#if defined(__SANITIZE_THREAD__)
#define HALVEX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HALVEX_THREAD_SANITIZER 1
#endif
#endif
#ifndef HALVEX_THREAD_SANITIZER
#define HALVEX_THREAD_SANITIZER 0
#endif
