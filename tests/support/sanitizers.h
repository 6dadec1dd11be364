// Whether this build runs under a sanitizer: GCC says so with
// __SANITIZE_ADDRESS__ / __SANITIZE_THREAD__, Clang through __has_feature.
// Tests skip what a sanitizer changes (its own allocator) or makes only
// slower (packing the binary into a package).
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VOXHALL_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VOXHALL_UNDER_SANITIZER 1
#endif
#endif
