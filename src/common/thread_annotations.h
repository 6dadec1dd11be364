// Locking annotations that Clang checks with -Wthread-safety: a field
// GUARDED_BY a mutex may be touched only with that mutex held, a function
// that REQUIRES one is called only with it held, one that EXCLUDES it never.
// Under other compilers they expand to nothing. The mutex types that carry
// them are in common/mutex.h and common/owned_mutex.h.
//
// Macros only; any thread.
#pragma once

#if defined(__clang__)
#define VOXHALL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VOXHALL_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) VOXHALL_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY VOXHALL_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) VOXHALL_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) VOXHALL_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) VOXHALL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) VOXHALL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) VOXHALL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VOXHALL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VOXHALL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) VOXHALL_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) VOXHALL_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS VOXHALL_THREAD_ANNOTATION(no_thread_safety_analysis)
