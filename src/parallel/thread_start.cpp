#include "parallel/thread_start.h"

#include <cerrno>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "core/os_error.h"

namespace kv::parallel {
namespace {

// The starter in place (empty: the system's way); never destroyed, as threads may be started
// while the process ends.
std::mutex& starter_mu() {
  static auto* mu = new std::mutex;
  return *mu;
}
ThreadStarter& starter() {
  static auto* s = new ThreadStarter;
  return *s;
}

}  // namespace

std::string thread_refused_text(std::string_view reason) {
  return "the system refused a thread: " + std::string(reason);
}

std::expected<void, std::string> start_system_thread(ThreadBody body) {
  try {
    std::thread(std::move(body)).detach();
    return {};
  } catch (const std::system_error& e) {
    return std::unexpected(thread_refused_text(os_error_message(e.code().value())));
  } catch (const std::bad_alloc&) {
    return std::unexpected(thread_refused_text(os_error_message(ENOMEM)));
  }
}

std::expected<void, std::string> start_thread(ThreadBody body) {
  ThreadStarter in_place;
  {
    std::lock_guard lk(starter_mu());
    in_place = starter();
  }
  return in_place ? in_place(std::move(body)) : start_system_thread(std::move(body));
}

ThreadStarter set_thread_starter(ThreadStarter s) {
  std::lock_guard lk(starter_mu());
  return std::exchange(starter(), std::move(s));
}

}  // namespace kv::parallel
