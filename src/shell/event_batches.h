// Events handed on in batches: emitting one only queues it, and a thread of its own hands the
// queue on, so a stream of progress events costs the threads that emit them no system call. The
// first event after a quiet spell goes at once; those that follow within the window go together at
// its end, in the order they were emitted. `flush` hands on what is queued at once: a command's
// answer calls it first, so every event emitted before the answer arrives before it. When the
// system refuses the thread, each event is handed on as it is emitted. Any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "parallel/thread_start.h"
#include "shell/app.h"

namespace kv::shell {

// An event's name and its JSON payload.
using QueuedEvent = std::pair<std::string, std::string>;

class BatchedEvents final : public EventSink {
 public:
  // Hands on one batch (never empty); called by one thread at a time, batches in order.
  using Deliver = std::function<void(std::vector<QueuedEvent>&)>;
  static constexpr std::chrono::milliseconds kWindow{4};

  BatchedEvents(Deliver deliver, const parallel::ThreadStarter& starter, std::chrono::milliseconds window = kWindow);
  BatchedEvents(const BatchedEvents&) = delete;
  BatchedEvents& operator=(const BatchedEvents&) = delete;
  // Hands on what is queued and waits for its thread to leave.
  ~BatchedEvents() override;

  void emit(std::string_view event, std::string payload_json) override;
  void flush() override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kv::shell
