#include "shell/event_batches.h"

#include <condition_variable>
#include <mutex>

namespace kv::shell {

struct BatchedEvents::State {
  Deliver deliver;
  std::chrono::milliseconds window;
  // Held while a batch is taken and handed on, so batches leave in the order they were queued.
  std::mutex handing;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<QueuedEvent> queue;
  std::vector<QueuedEvent> spare;  // the last batch's storage, reused
  bool threaded = false;           // the thread started: events wait for it
  bool idle = false;               // the thread waits for an event: the next one wakes it
  bool stopping = false;
  bool gone = false;  // the thread has left

  // Takes what is queued and hands it on.
  void hand_on() {
    std::lock_guard order(handing);
    std::vector<QueuedEvent> batch;
    {
      std::lock_guard lk(mu);
      if (queue.empty()) return;
      batch.swap(queue);
      queue.swap(spare);
    }
    deliver(batch);
    batch.clear();
    std::lock_guard lk(mu);
    if (spare.capacity() < batch.capacity()) spare.swap(batch);
  }

  // The thread: waits, quietly, for an event; hands it on; then hands on what came in each window
  // until a window passes with nothing. The event that woke it may be gone by the time it looks
  // (an answer's flush took it): it then waits as idle again, so that the next event wakes it.
  void run() {
    std::unique_lock lk(mu);
    while (!stopping) {
      while (queue.empty() && !stopping) {
        idle = true;
        cv.wait(lk);
      }
      idle = false;
      while (!queue.empty() && !stopping) {
        lk.unlock();
        hand_on();
        lk.lock();
        cv.wait_for(lk, window, [&] { return stopping; });
      }
    }
    gone = true;
    cv.notify_all();
  }
};

BatchedEvents::BatchedEvents(Deliver deliver, const parallel::ThreadStarter& starter, std::chrono::milliseconds window)
    : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
  state_->window = window;
  state_->threaded = true;
  auto started = starter.start([s = state_] { s->run(); });
  if (!started) state_->threaded = false;
}

BatchedEvents::~BatchedEvents() {
  State& s = *state_;
  {
    std::unique_lock lk(s.mu);
    s.stopping = true;
    s.cv.notify_all();
    if (s.threaded) s.cv.wait(lk, [&] { return s.gone; });
  }
  s.hand_on();
}

void BatchedEvents::emit(std::string_view event, std::string payload_json) {
  State& s = *state_;
  bool wake = false, here = false;
  {
    std::lock_guard lk(s.mu);
    s.queue.emplace_back(std::string(event), std::move(payload_json));
    here = !s.threaded || s.stopping;
    wake = !here && s.idle;
    if (wake) s.idle = false;
  }
  if (wake) s.cv.notify_all();
  if (here) s.hand_on();
}

void BatchedEvents::flush() { state_->hand_on(); }

}  // namespace kv::shell
