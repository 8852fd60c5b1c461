// `pthread_create` in front of the C library's: it asks the allowance a `RefusedThreads` set, then
// hands the thread to the next definition (the C library's, or a sanitizer's in front of it).
#include "support/refused_threads.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>

#include "core/os_error.h"
#include "parallel/thread_start.h"

namespace {

std::atomic<long> g_allowed{-1};  // threads that may still start; negative: every one
std::atomic<unsigned> g_refused{0};

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*body)(void*), void* arg) {
  for (long left = g_allowed.load(); left >= 0;) {
    if (left == 0) {
      ++g_refused;
      return EAGAIN;
    }
    if (g_allowed.compare_exchange_weak(left, left - 1)) break;
  }
  static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  return next(thread, attr, body, arg);
}

namespace kv::test {

RefusedThreads::RefusedThreads(long allowed) : refused_before_(g_refused.load()) { g_allowed.store(allowed); }

RefusedThreads::~RefusedThreads() { g_allowed.store(-1); }

void RefusedThreads::allow(long count) { g_allowed.store(count); }

unsigned RefusedThreads::refused() const { return g_refused.load() - refused_before_; }

std::string RefusedThreads::refusal() { return parallel::thread_refused_text(os_error_message(EAGAIN)); }

}  // namespace kv::test
