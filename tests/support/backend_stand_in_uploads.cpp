// Backend stand-in: the upload service and the presigned part addresses on the same server.
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <ctime>

#include "core/json.h"
#include "records/upload_records.h"
#include "support/backend_stand_in.h"

namespace kv::test {
namespace {

constexpr std::uint64_t kMinPartBytes = 5 * 1024 * 1024;  // every part but the last, as the storage service wants

StandInResponse json_reply(int status, std::string body) { return {status, std::move(body), "application/json", {}}; }
// The body is {"error": code}, so a client can tell two failures with the same status apart by the
// code.
StandInResponse error_reply(int status, const std::string& code) {
  json::Writer w;
  w.begin_object().key("error").string(code).end_object();
  return json_reply(status, w.take());
}
StandInResponse no_such_upload() { return error_reply(404, "NoSuchUpload"); }

// The data set's name as a folder name: compatibility decomposition, accents dropped, lower case,
// every run of other characters one "-", none at either end ("Zoë’s Ward" → "zoe-s-ward").
std::string folder_slug(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  // Without the normaliser's data every name gets this one fixed slug, so an upload can still be
  // filed.
  if (U_FAILURE(status)) return "data-set";
  const icu::UnicodeString decomposed = nfkd->normalize(icu::UnicodeString::fromUTF8(name), status);
  std::string slug;
  bool gap = false;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    // A character outside the basic plane takes two UTF-16 units, so the step is its length; a
    // step of one would read its second half as a character of its own.
    i += U16_LENGTH(c);
    // Skipped before the gap logic: decomposition turns "ë" into "e" plus a mark, and a mark
    // counted as a gap would split "Zoëry" into "zoe-ry".
    if (c >= 0x0300 && c <= 0x036F) continue;  // combining diacritical marks
    const UChar32 lower = c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) {
      // The dash waits until another kept character follows, so a trailing run leaves none, and
      // the empty-slug test keeps one off the front.
      if (gap && !slug.empty()) slug += '-';
      gap = false;
      slug += static_cast<char>(lower);
    } else {
      gap = true;
    }
  }
  return slug;
}

// Where an archive is filed, as the page tells the user before the upload starts: under the data
// set's financial year and name ("tabulo/FY2024-25/zoe-s-ward/"), or under the day's date.
std::string upload_folder(const std::optional<records::DatasetFolder>& folder) {
  if (!folder) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &tm);
    return std::string("tabulo/") + day + "/";
  }
  char year[32];
  // The second year is the following one in two digits: 2024 gives "FY2024-25", and 2099 gives
  // "FY2099-00" through the remainder.
  std::snprintf(year, sizeof year, "FY%d-%02d", folder->financial_year, (folder->financial_year + 1) % 100);
  return std::string("tabulo/") + year + "/" + folder_slug(folder->name) + "/";
}

// Two digits for each byte, high half first, so random_hex(6) is 12 characters long.
std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> b(bytes);
  RAND_bytes(b.data(), static_cast<int>(bytes));
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

std::vector<std::string> split_path(std::string_view p) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < p.size()) {
    std::size_t e = p.find('/', i);
    if (e == std::string_view::npos) e = p.size();
    // Empty segments are dropped, so leading, trailing and doubled slashes do not count:
    // "/presigned/a//3/" gives "presigned", "a", "3".
    if (e > i) out.emplace_back(p.substr(i, e - i));
    i = e + 1;
  }
  return out;
}

std::optional<std::uint32_t> part_number_of(const std::string& s) {
  // Nine digits reach 999999999 at most, which fits 32 bits, so neither stoul nor the cast can
  // overflow. The digit test also refuses the signs and spaces that stoul would accept.
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(s));
}

// Lets an ETag sent back with its quotes match one sent back without them.
std::string unquoted(std::string_view s) {
  while (s.starts_with('"')) s.remove_prefix(1);
  while (s.ends_with('"')) s.remove_suffix(1);
  return std::string(s);
}

// Drains a body nobody wants, so that the connection stays usable.
void drain(BodyStream& body) {
  body.read([](std::string_view) { return true; });
}

}  // namespace

// Where the stand-in keeps a part: the first arrival of each part is appended to one staging
// file (so that parts sent in order are already the object when the upload completes, as with a
// storage service that needs no copy); a part sent again goes to a file of its own, so that a
// failed resend never damages the copy already held.
struct PartPlace {
  bool staged = false;
  std::uint64_t offset = 0;  // in the staging file
};

// Held by shared pointer, so a PUT can go on using its upload after it lets go of mu_. The
// changing fields are read and written under mu_; file contents of a PUT are written outside it.
struct BackendStandIn::UploadState {
  StoredUpload info;
  std::string bucket = "stand-in-bucket";
  std::string signature;  // the secret part of its presigned addresses
  // Set by forget_upload. The entry stays in the map, so a test can still inspect the upload while
  // the service answers NoSuchUpload for it.
  bool gone = false;
  std::map<std::uint32_t, PartPlace> places;
  // Moves forward only when a staged part arrived whole. Bytes of a failed append lie beyond it,
  // and the next staged part writes over them.
  std::uint64_t staged_end = 0;  // bytes of the staging file that belong to stored parts
  // The next part's offset is known only once the current one has ended, so one PUT at a time may
  // append; a part arriving meanwhile goes to a file of its own.
  bool staging_busy = false;     // a PUT is appending to the staging file
};

// ---------------------------------------------------------------- holds

void PutHold::hold() {
  std::unique_lock lk(mu_);
  arrived_ = true;
  // Wakes wait_until_held, which shares this condition variable with the wait below; each side
  // tests its own flag.
  cv_.notify_all();
  // The flag is tested before waiting, so a release that came first is not lost and the PUT passes
  // straight through.
  cv_.wait(lk, [&] { return released_; });
}
void PutHold::wait_until_held() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return arrived_; });
}
void PutHold::release() {
  std::lock_guard lk(mu_);
  released_ = true;
  cv_.notify_all();
}
// Stays true after the release, since arrived_ is not cleared here; it tells that a PUT has
// arrived, not that one is still waiting.
bool PutHold::held() const {
  std::lock_guard lk(mu_);
  return arrived_;
}
bool PutHold::released() const {
  std::lock_guard lk(mu_);
  return released_;
}

// ---------------------------------------------------------------- scripting and inspection

void BackendStandIn::set_upload_token(std::string token) {
  std::lock_guard lk(mu_);
  upload_token_ = std::move(token);
}

void BackendStandIn::add_fault(UploadError fault) {
  std::lock_guard lk(mu_);
  faults_.push_back(std::move(fault));
}

std::shared_ptr<PutHold> BackendStandIn::hold_put(std::uint32_t part) {
  auto h = std::make_shared<PutHold>();
  std::lock_guard lk(mu_);
  // Replaces an earlier hold on the same part. A PUT already waiting on the old one keeps its own
  // pointer to it, so the old hold must still be released by whoever has it.
  holds_[part] = h;
  return h;
}

void BackendStandIn::forget_upload(const std::string& id) {
  std::lock_guard lk(mu_);
  if (auto it = uploads_.find(id); it != uploads_.end()) it->second->gone = true;
}

std::optional<StoredUpload> BackendStandIn::upload(const std::string& id) const {
  std::lock_guard lk(mu_);
  auto it = uploads_.find(id);
  if (it == uploads_.end()) return std::nullopt;
  // Hands out a copy made under the lock, so the caller's view does not change while PUTs go on.
  return it->second->info;
}

std::vector<std::string> BackendStandIn::upload_ids() const {
  std::lock_guard lk(mu_);
  return upload_order_;
}

// The file is there only after a successful complete request; until then the bytes are in the
// staging file and the part files.
std::filesystem::path BackendStandIn::object_path(const std::string& id) const {
  return dir_ / "uploads" / id / "object";
}

std::vector<std::uint32_t> BackendStandIn::puts() const {
  std::lock_guard lk(mu_);
  return puts_;
}

std::optional<UploadError> BackendStandIn::take_fault(UploadOp op, std::uint32_t part) {
  std::lock_guard lk(mu_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    // Faults are tried in the order they were added, and one that names no part matches whichever
    // part is asked for.
    if (it->op != op || (it->part && it->part != part)) continue;
    UploadError f = *it;
    // The copy is taken before the count goes down, so a fault with times 4 is returned four
    // times: 4, 3, 2, 1, and the fourth use erases it.
    if (--it->times <= 0) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- service endpoints

StandInResponse BackendStandIn::serve_upload(const StandInRequest& r) {
  std::string auth = r.header("Authorization");
  {
    std::lock_guard lk(mu_);
    // "Bearer " is 7 characters long, so a size of 7 means an empty token, which is refused. While
    // no upload token is set, any other bearer token passes this check.
    if (!auth.starts_with("Bearer ") || auth.size() == 7 || (!upload_token_.empty() && auth.substr(7) != upload_token_))
      return error_reply(401, "Unauthorized");
  }
  auto segs = split_path(std::string_view(r.path).substr(std::string_view("/api/uploads/").size()));
  const bool post = r.method == "POST";

  if (segs.size() == 1 && segs[0] == "initiate" && post) {
    // The fault is taken before the body is parsed, so a scripted failure is used up even by a
    // malformed request.
    if (auto f = take_fault(UploadOp::Initiate, 0)) return json_reply(f->status, f->body);
    auto req = rec::from_text<records::InitiateUploadRequest>(r.body);
    if (!req || req->source != "tabulo" || !req->total_size) return error_reply(400, "ValidationError");
    auto st = std::make_shared<UploadState>();
    // Held until the reply is built, so other requests first see the upload when its id, signature
    // and folder all exist.
    std::lock_guard lk(mu_);
    st->info.id = "upl-" + std::to_string(++sequence_) + "-" + random_hex(6);
    st->info.initiate_body = r.body;
    st->info.object_key = upload_folder(req->dataset_folder) + req->filename;
    st->signature = random_hex(16);
    // PUTs create their files with O_CREAT, which does not make missing folders, so the folder has
    // to exist before the first part arrives.
    std::filesystem::create_directories(dir_ / "uploads" / st->info.id);
    uploads_[st->info.id] = st;
    upload_order_.push_back(st->info.id);
    json::Writer w;
    w.begin_object().key("upload_id").string(st->info.id).key("bucket_name").string(st->bucket);
    w.key("object_key").string(st->info.object_key).end_object();
    return json_reply(200, w.take());
  }
  if (segs.size() != 2) return error_reply(404, "NotFound");
  const std::string& id = segs[0];
  const std::string& op = segs[1];
  std::shared_ptr<UploadState> st;
  {
    std::lock_guard lk(mu_);
    // A forgotten or completed upload leaves st empty, so part, status and complete requests all
    // answer NoSuchUpload; a second complete therefore gets 404 too.
    if (auto it = uploads_.find(id); it != uploads_.end() && !it->second->gone && !it->second->info.completed)
      st = it->second;
  }

  if (op == "part" && post) {
    auto req = rec::from_text<records::PartUrlRequest>(r.body);
    // An unreadable request counts as part 0, which only a fault that names no part can match.
    if (auto f = take_fault(UploadOp::Presign, req ? req->part_number : 0)) return json_reply(f->status, f->body);
    if (!req || req->part_number < 1 || req->part_number > 10000) return error_reply(400, "ValidationError");
    if (!st) return no_such_upload();
    json::Writer w;
    // The path has the four segments serve_put takes apart: "presigned", id, part number and
    // signature.
    w.begin_object()
        .key("presigned_url")
        .string(server_->url("/presigned/" + id + "/" + std::to_string(req->part_number) + "/" + st->signature));
    w.key("part_number").uinteger(req->part_number).key("upload_id").string(id).end_object();
    return json_reply(200, w.take());
  }
  if (op == "status" && r.method == "GET") {
    if (auto f = take_fault(UploadOp::Status, 0)) return json_reply(f->status, f->body);
    if (!st) return no_such_upload();
    std::lock_guard lk(mu_);
    json::Writer w;
    w.begin_object().key("upload_id").string(id).key("uploaded_parts").begin_array();
    for (const auto& [n, p] : st->info.parts)
      w.begin_object()
          .key("part_number")
          .uinteger(n)
          .key("etag")
          .string(p.etag)
          .key("size")
          .uinteger(p.size)
          .end_object();
    w.end_array().end_object();
    return json_reply(200, w.take());
  }
  if (op == "complete" && post) {
    if (auto f = take_fault(UploadOp::Complete, 0)) return json_reply(f->status, f->body);
    if (!st) return no_such_upload();
    auto req = rec::from_text<records::CompleteUploadRequest>(r.body);
    if (!req || req->upload_id != id) return error_reply(400, "MalformedRequest");
    // Held through the checks and the assembly, so no PUT can swap a part's size, ETag or place in
    // between. Other requests that need mu_ wait until the object is in place.
    std::lock_guard lk(mu_);
    const auto folder = dir_ / "uploads" / id;
    for (std::size_t i = 0; i < req->parts.size(); ++i) {
      const auto& p = req->parts[i];
      // Numbers must rise strictly, so a part listed twice is refused as well; gaps are allowed.
      if (i && p.part_number <= req->parts[i - 1].part_number) return error_reply(400, "InvalidPartOrder");
      auto held = st->info.parts.find(p.part_number);
      // A resend gives the part a new ETag, so a list that still carries the earlier one fails
      // here.
      if (held == st->info.parts.end() || unquoted(held->second.etag) != unquoted(p.etag))
        return error_reply(400, "InvalidPart");
      if (i + 1 < req->parts.size() && held->second.size < kMinPartBytes) return error_reply(400, "EntityTooSmall");
    }
    // Parts listed in the order they were staged, back to back from the start, are the object
    // already; any other list is copied together.
    std::uint64_t expected_offset = 0;
    // With part 1 of 6 MiB at offset 0 and part 2 at 6 MiB, the list 1, 2 is in place. If part 2
    // was staged first, part 1 sits behind it, its offset is not 0, and the parts are copied. A
    // resent part is no longer staged, so it forces the copy too.
    bool in_place = true;
    for (const auto& p : req->parts) {
      const PartPlace& where = st->places[p.part_number];
      in_place = in_place && where.staged && where.offset == expected_offset;
      expected_offset += st->info.parts[p.part_number].size;
    }
    const auto staging = folder / "staging", object = folder / "object";
    if (in_place) {
      // Cuts off what follows the last listed part: staged parts left out of the list, or the
      // remains of a failed append.
      if (::truncate(staging.c_str(), static_cast<off_t>(expected_offset)) != 0) {
        int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);  // no part was staged
        ::close(fd);
      }
      // Both names are in one folder, so the rename turns the staging file into the object without
      // copying a byte.
      std::filesystem::rename(staging, object);
    } else {
      int out = ::open(object.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      for (const auto& p : req->parts) {
        const PartPlace& where = st->places[p.part_number];
        const auto from = where.staged ? staging : folder / ("part-" + std::to_string(p.part_number));
        int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
        // A part in a file of its own has offset 0 and is read from its start; a staged one starts
        // at its place in the shared file.
        off_t at = static_cast<off_t>(where.offset);
        for (std::uint64_t left = st->info.parts[p.part_number].size; left > 0;) {
          // May copy less than asked. It advances `at` and the output's own position itself, so
          // the loop only has to lower `left`.
          ssize_t n = ::copy_file_range(in, &at, out, nullptr, static_cast<std::size_t>(left), 0);
          if (n <= 0) break;
          left -= static_cast<std::uint64_t>(n);
        }
        ::close(in);
      }
      ::close(out);
    }
    // From here on the lookups treat the upload as unknown, so further PUTs and requests for it
    // are refused.
    st->info.completed = true;
    st->info.complete_body = r.body;
    json::Writer w;
    // The ".invalid" top-level domain is reserved and never resolves, so this location cannot lead
    // to a real server.
    w.begin_object().key("location").string("https://" + st->bucket + ".storage.invalid/" + st->info.object_key);
    w.key("bucket_name").string(st->bucket).key("object_key").string(st->info.object_key);
    w.key("upload_id").string(id).end_object();
    return json_reply(200, w.take());
  }
  return error_reply(404, "NotFound");
}

StandInResponse BackendStandIn::serve_put(const StandInRequest& head, BodyStream& body) {
  auto segs = split_path(head.path);  // presigned, id, part, signature
  auto part = segs.size() == 4 ? part_number_of(segs[2]) : std::nullopt;
  if (!part) {
    drain(body);
    return {404, "<Error><Code>NoSuchKey</Code></Error>", "application/xml", {}};
  }
  const std::string& id = segs[1];
  std::shared_ptr<UploadState> st;
  std::shared_ptr<PutHold> hold;
  std::uint64_t seq = 0;
  {
    std::lock_guard lk(mu_);
    // Recorded before the upload and signature are checked, so puts() also lists PUTs that are
    // refused or fail by a fault.
    puts_.push_back(*part);
    if (auto it = uploads_.find(id);
        it != uploads_.end() && !it->second->gone && !it->second->info.completed && it->second->signature == segs[3])
      st = it->second;
    if (auto h = holds_.find(*part); h != holds_.end()) {
      // A plain hold catches one PUT and is removed at once, so a resend passes. With
      // every_attempt it stays and catches each PUT of the part until its release; the first PUT
      // after that finds it released, is not held, and removes it.
      if (!h->second->every_attempt || !h->second->released()) hold = h->second;
      if (!h->second->every_attempt || !hold) holds_.erase(h);
    }
    // Makes the temporary file name below unique, so two resends of one part arriving together do
    // not write into the same file.
    seq = ++sequence_;
  }
  auto fault = take_fault(UploadOp::Put, *part);
  // Breaks the connection part-way through the body. Pieces are counted whole, so the read may go
  // past cut_after by part of a piece; nothing is stored.
  if (fault && fault->cut_after) {
    std::uint64_t seen = 0;
    body.read([&](std::string_view piece) {
      seen += piece.size();
      return seen < *fault->cut_after;
    });
    body.cut();
    return {500, "", "text/plain", {}};
  }
  // A fault without a status, such as one that only drops the ETag, falls through here and the
  // part is stored as usual.
  if (fault && fault->status) {
    drain(body);
    return {fault->status, fault->body, "application/xml", {}};
  }
  if (!st) {
    drain(body);
    return {404, "<Error><Code>NoSuchUpload</Code></Error>", "application/xml", {}};
  }

  // A first arrival is appended to the staging file, a resend goes to a file of its own; either
  // way the part counts as stored only once it arrived whole.
  const auto folder = dir_ / "uploads" / id;
  bool staged = false;
  std::uint64_t offset = 0;
  {
    std::lock_guard lk(mu_);
    // Claims the end of the staging file under the lock. The claim is given back after the body is
    // read, whether or not that succeeded.
    if (!st->info.parts.contains(*part) && !st->staging_busy) {
      staged = st->staging_busy = true;
      offset = st->staged_end;
    }
  }
  const auto temp = folder / ("part-" + std::to_string(*part) + ".incoming-" + std::to_string(seq));
  // The staging file is opened without O_TRUNC because it already holds earlier parts, while a
  // temporary file starts empty.
  int fd = staged ? ::open((folder / "staging").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)
                  : ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::string pending;
  std::uint64_t size = 0;
  auto flush = [&] {
    for (std::size_t done = 0; done < pending.size();) {
      // Writes at an absolute position: for a part staged at 6 MiB, the bytes after a first flush
      // of 1 MiB go to 7 MiB. The loop carries on after a short write.
      ssize_t n = ::pwrite(fd, pending.data() + done, pending.size() - done, static_cast<off_t>(offset + size + done));
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    size += pending.size();
    pending.clear();
    return true;
  };
  // Pieces are gathered until there is at least 1 MiB to write, and the last flush writes the
  // rest. A failed write returns false to the reader, which ends the read and skips that last
  // flush.
  bool ok = fd >= 0 && body.read([&](std::string_view piece) {
    pending += piece;
    return pending.size() < (1 << 20) || flush();
  }) && flush();
  // The descriptor is closed after a failed read too, and an error reported by close also makes
  // the part count as not stored.
  if (fd >= 0) ok = ::close(fd) == 0 && ok;
  // Random rather than computed from the content, so the same bytes sent twice get different
  // ETags.
  std::string etag = "\"" + random_hex(16) + "\"";
  {
    std::lock_guard lk(mu_);
    // Cleared on failure as well; otherwise no later part of this upload could be staged.
    if (staged) st->staging_busy = false;
    if (ok) {
      if (staged) st->staged_end = offset + size;
      // From here the status request lists the part, and a resend's size, ETag and place take over
      // from the earlier arrival's.
      st->info.parts[*part] = StoredPart{size, etag};
      st->places[*part] = PartPlace{staged, staged ? offset : 0};
    }
  }
  if (!ok) {
    // Only the resend's own file is removed, and the part's entry was not touched, so the copy
    // stored before still counts.
    if (!staged) std::filesystem::remove(temp);
    return {400, "<Error><Code>IncompleteBody</Code></Error>", "application/xml", {}};
  }
  if (!staged) std::filesystem::rename(temp, folder / ("part-" + std::to_string(*part)));
  // Waits with the part already stored and mu_ free, so other requests go on and status lists the
  // part while its sender still has no answer.
  if (hold) hold->hold();
  StandInResponse res{200, "", "text/plain", {}};
  // With drop_etag the part is stored but the answer lacks its ETag; the sender can still learn it
  // from the status request.
  if (!(fault && fault->drop_etag)) res.headers.emplace_back("ETag", etag);
  return res;
}

}  // namespace kv::test
