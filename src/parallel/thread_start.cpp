/*
 * Starts detached threads by one of two routes, chosen by the stack size asked for, and reports a
 * refusal from either in the same form of text. A given size goes through pthread attributes and
 * return codes; zero goes through `std::thread`, whose exceptions are caught here.
 */
#include "parallel/thread_start.h"

#include <malloc.h>
#include <pthread.h>

#include <cerrno>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "core/os_error.h"
#include "parallel/cpu_budget.h"

namespace kv::parallel {
namespace {

void* run_body(void* p) {
  // Takes ownership back, so the body is destroyed on this thread after it has run.
  std::unique_ptr<ThreadBody> body(static_cast<ThreadBody*>(p));
  (*body)();
  return nullptr;
}

// A thread with a stack of its own size, which the standard library's threads cannot be given.
std::expected<void, std::string> start_sized_thread(ThreadBody body, std::size_t stack_bytes) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(thread_refused_text(os_error_message(rc)));
  // A failed step skips the ones after it, so `rc` keeps the first error.
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  if (rc == 0) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto held = std::make_unique<ThreadBody>(std::move(body));
  pthread_t thread;
  // `held` owns the body until creation succeeds, so a refusal frees it unrun; after success the
  // new thread may already have deleted it.
  if (rc == 0) rc = pthread_create(&thread, &attr, run_body, held.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(thread_refused_text(os_error_message(rc)));
  (void)held.release();  // the thread's now
  return {};
}

class SystemThreads final : public ThreadStarter {
 public:
  std::expected<void, std::string> start(ThreadBody body, std::size_t stack_bytes) const override {
    try {
      if (stack_bytes) return start_sized_thread(std::move(body), stack_bytes);
      std::thread(std::move(body)).detach();
      return {};
    } catch (const std::system_error& e) {
      return std::unexpected(thread_refused_text(os_error_message(e.code().value())));
    } catch (const std::bad_alloc&) {
      return std::unexpected(thread_refused_text(os_error_message(ENOMEM)));
    }
  }
};

}  // namespace

const ThreadStarter& system_threads() {
  static const SystemThreads threads;
  return threads;
}

// A budget of 8 threads gives a limit of 9.
void share_allocator_arenas() { (void)::mallopt(M_ARENA_MAX, static_cast<int>(cpu_threads()) + 1); }

std::string thread_refused_text(std::string_view reason) {
  return "the system refused a thread: " + std::string(reason);
}

}  // namespace kv::parallel
