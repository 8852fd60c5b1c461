// Hand-overs the thread sanitizer cannot see: oneTBB is not built with it, so when the library
// passes work from one thread to the next (a block from one stage of a pipeline to the next, the
// end of the work back to its caller), the sanitizer is told here. `handed_over(at)` on the
// giving thread, after its last access; `taken_over(at)` on the taking thread, before its first.
// Nothing in other builds.
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace kv::parallel {

#if defined(__SANITIZE_THREAD__)
inline void handed_over(const void* at) { __tsan_release(const_cast<void*>(at)); }
inline void taken_over(const void* at) { __tsan_acquire(const_cast<void*>(at)); }
#else
inline void handed_over(const void*) {}
inline void taken_over(const void*) {}
#endif

}  // namespace kv::parallel
