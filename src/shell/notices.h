// Things the program has to tell the user that no command answer carries: the work interrupted
// when the program was last closed, or the window's page having been loaded again after its
// process ended. They wait here until the page takes them (`take_pending_notices`), each shown
// once. The program's services hold its one list; any thread.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.h"

namespace kv::shell {

struct Notice {
  std::string kind;     // "interrupted_work", "page_restarted", "appends_cut_back",
                        // "staging_out_of_reach"
  std::string message;  // the text to show as it is
  // With "interrupted_work": the saved states of the uploads the closing paused (each the text an
  // upload answers as its `paused_state`), for the page to keep with its paused uploads.
  std::vector<std::string> paused_uploads = {};
  // With "interrupted_work": the ids of the uploads the closing stopped that cannot be resumed
  // (completed meanwhile, or stopped before their archive's fingerprint), for the page to drop any
  // state of them it kept.
  std::vector<std::string> ended_uploads = {};
};

class Notices {
 public:
  // A notice of a kind already waiting replaces it (a page that restarted twice says so once).
  void post(Notice notice);
  // Everything posted so far, oldest first; the list is empty afterwards.
  std::vector<Notice> take();

 private:
  std::mutex mu_;
  std::vector<Notice> pending_;
};

}  // namespace kv::shell

template <>
struct kv::rec::RecordTraits<kv::shell::Notice> {
  using R = kv::shell::Notice;
  static constexpr std::string_view name = "NativeNotice";
  static constexpr auto fields =
      std::make_tuple(req("kind", &R::kind), req("message", &R::message), def("pausedUploads", &R::paused_uploads),
                      def("endedUploads", &R::ended_uploads));
};
