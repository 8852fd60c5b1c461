/*
 * Words what is lost or kept when the program closes, or restarts for an update, while work is
 * running, and carries that over to the next start. A snapshot of the running work becomes one
 * sentence per hold or uncovered command, in the present tense for the question and in the past
 * tense for the notice. Stopping the work ends the staged outputs and pauses the uploads first,
 * and only then reads the upload registry and writes a JSON record into the local data folder. The
 * next start takes that record once, removes it, and turns it into a notice with the paused upload
 * states and the ended upload ids.
 */
#include "shell/closing.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <system_error>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "env/atomic_write.h"
#include "env/staged_output.h"
#include "files/plain_files.h"
#include "platform/desktop.h"
#include "shell/app.h"
#include "shell/services.h"
#include "telemetry/log.h"
#include "upload/pause_registry.h"
#include "upload/upload_id.h"
#include "upload/upload_state.h"

namespace kv::shell {

namespace fs = std::filesystem;

namespace {

// A path that ends in a slash has no last component, so this gives an empty string for it.
std::string file_name(const std::string& path) { return fs::path(path).filename().string(); }

// "a", "a and b", "a, b and c"; past six, the first five "and 3 others".
std::string names(const std::vector<std::string>& items) {
  // The cut never hides just one item: six are listed in full, while seven give five names and "2
  // others". The minimum with the size keeps the end iterator inside a shorter list.
  std::vector<std::string> shown(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                                                    items.size(), items.size() > 6 ? 5 : 6)));
  // The summary goes in as the last element, so the loop below joins it like a name and puts " and
  // " before it.
  if (shown.size() < items.size()) shown.push_back(std::to_string(items.size() - shown.size()) + " others");
  std::string out;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    // The separator goes in front of each item but the first. With three items, i = 1 gets ", "
    // and i = 2 gets " and ", since 2 + 1 equals the size; a single item gets neither.
    if (i > 0) out += i + 1 == shown.size() ? " and " : ", ";
    out += shown[i];
  }
  return out;
}

std::vector<std::string> file_names(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(file_name(p));
  return out;
}

// One line of the question (`past` false: what closing now does) or of the next start's notice
// (`past` true: what it did, and what to do).
class Line {
 public:
  // The tense is fixed here for the whole line, so the callers write both wordings side by side
  // and a sentence cannot switch tense half-way.
  explicit Line(bool past) : past_(past) {}
  // `now` in the question, `then` in the notice.
  Line& say(std::string_view now, std::string_view then) {
    text_ += past_ ? then : now;
    return *this;
  }
  Line& add(std::string_view both) {
    text_ += both;
    return *this;
  }
  // Moves the text out, so it is the last call on a Line.
  std::string take() { return std::move(text_); }

 private:
  bool past_;
  std::string text_;
};

// The paths of one line sorted by outcome. `earlier` and `appended` are filled from `unwritten`
// and share no path, because files_of tests for appending first.
struct Files {
  std::vector<std::string> kept;       // completed by the work
  std::vector<std::string> unwritten;  // stopped part-way or never begun: not kept
  std::vector<std::string> earlier;    // of the unwritten, those whose earlier file stays as it was
  std::vector<std::string> appended;   // of the unwritten, files it was adding to (cut back)
};

Files files_of(const std::vector<WorkFile>& files) {
  Files f;
  for (const auto& w : files) {
    auto& list = w.state == WorkFile::State::Kept ? f.kept : f.unwritten;
    // A path named by several commands is listed once per outcome, and its first entry decides
    // whether it counts as appended or as having an earlier file. The same path can still stand in
    // both `kept` and `unwritten`, as only the chosen list is searched.
    if (std::find(list.begin(), list.end(), w.path) != list.end()) continue;
    list.push_back(w.path);
    if (w.state == WorkFile::State::Kept) continue;
    // Appending is tested before `existed`: a file that was being added to is told as having its
    // new rows taken out, not as an earlier file left as it was.
    if (w.append)
      f.appended.push_back(w.path);
    else if (w.existed)
      f.earlier.push_back(w.path);
  }
  return f;
}

// Adds nothing when no earlier file is concerned, so callers can append it to any line without a
// test. Its wording starts with a space and a capital, so the text before it has to end a
// sentence.
void earlier_files(Line& l, const Files& f) {
  if (f.earlier.empty()) return;
  const bool one = f.earlier.size() == 1;
  l.add(one ? " The earlier " : " The earlier files ").add(names(f.earlier));
  l.say(one ? " stays as it was." : " stay as they were.",
        one ? " is still there as it was." : " are still there as they were.");
}

void appended_files(Line& l, const Files& f) {
  if (f.appended.empty()) return;
  l.say(" The rows it was adding to ", " The rows it had added to ").add(names(file_names(f.appended)));
  l.say(" are taken out again.", " were taken out again.");
}

std::string export_line(const WorkSnapshot::Item& item, bool past) {
  Line l(past);
  const Files f = files_of(item.files);
  const std::string name = item.subject.name.empty() ? std::string("its file") : item.subject.name;
  // An item without files fails this test through the empty `kept` and is told as stopped. One
  // unwritten file among several kept ones is also enough to make the export count as stopped.
  if (f.unwritten.empty() && !f.kept.empty())
    return l.add("The export to ")
        .add(name)
        .say(" has just finished: ", " had just finished: ")
        .add(names(f.kept))
        .add(" is complete.")
        .take();
  l.add("The export to ").add(name).say(" stops", " was stopped");
  // When rows were being added, the named file existed before and still holds its earlier content,
  // so the claim that nothing is written under that name would be false. The sentence then just
  // ends, and appended_files explains the rows.
  if (f.appended.empty())
    l.say(", and nothing is written under that name.", ", and nothing was written under that name: run it again.");
  else
    l.add(".");
  appended_files(l, f);
  earlier_files(l, f);
  return l.take();
}

std::string archive_line(const WorkSnapshot::Item& item, bool past) {
  Line l(past);
  const Files f = files_of(item.files);
  // Same test as in export_line, so an archive with no file entry is told as not made. The
  // finished wording takes its names from the kept files, the other one from the command's
  // subject.
  if (f.unwritten.empty() && !f.kept.empty())
    return l.add("The archive ").add(names(f.kept)).say(" has just been made.", " had just been made.").take();
  l.add("The archive ").add(item.subject.name).say(" is not made", " was not made");
  l.say("; the files it packs stay where they are.", "; the files it was packing are still where they were.");
  earlier_files(l, f);
  return l.take();
}

// An upload the upload service has not taken on yet has no state to keep: it starts again.
std::string upload_line(const WorkSnapshot::Item& item, bool past, StopFor stop_for) {
  // The cases run from the most settled to the least, and each relies on those above having
  // returned. Below the `resumable` test the upload has a saved state, and below the two
  // fingerprint tests it can be promised a resume. Moving the last wording up would promise a
  // resume to uploads that have none.
  Line l(past);
  l.add("The upload").add(item.subject.name.empty() ? "" : " of " + item.subject.name);
  if (item.completed)
    return l
        .say(" has just finished: the archive is uploaded.",
             " finished before the program closed: the archive is uploaded, so there is nothing to resume.")
        .take();
  if (!item.resumable)
    return l
        .say(
            " stops before the upload service has taken it on, so nothing of it is kept: it will have to be started "
            "again.",
            " was stopped before the upload service had taken it on: on the Cloud Uploads page, choose the archive "
            "under Upload Archive and upload it again.")
        .take();
  // Kept only with its archive's fingerprint, which a resume checks the archive against.
  if (past && !item.fingerprinted)
    return l
        .add(
            " was stopped before the fingerprint of its archive (its SHA-256) was worked out, so it cannot be resumed: "
            "on the Cloud Uploads page, choose the archive under Upload Archive and upload it again.")
        .take();
  // A fragment for the middle of a sentence, used by the two question wordings below. The seconds
  // come from the platform's stop limit, so the text follows that constant when it changes.
  const std::string waits = std::string(stop_for == StopFor::Close ? "closing" : "the restart") + " waits up to " +
                            std::to_string(platform::kCloseStopLimit.count()) + " seconds for ";
  // Its last part on its way, which a pause no longer stops: that part completes the upload, unless
  // the wait ends first.
  if (!past && item.finishing)
    return l
        .add(" is sending its last part, which completes it: " + waits + "that, and if it has not finished by then " +
             (item.fingerprinted ? "the upload pauses, so that it can be resumed later."
                                 : "the upload cannot be resumed and will have to be started again."))
        .take();
  // Until the fingerprint is worked out, the question can promise no resume: closing (or the
  // restart) waits for it a while, and the notice says what came of it.
  if (!past && !item.fingerprinted)
    return l
        .add(
            " pauses after the part on its way. The fingerprint of its archive (its SHA-256), which a resume needs, "
            "is still being worked out: " +
            waits +
            "it, and if it is not finished by then the upload cannot be resumed and will have to be started again.")
        .take();
  l.say(" pauses after the part on its way, so that it can be resumed later.",
        " was paused: on the Cloud Uploads page, resume it under Pending Uploads; if that page lists no Pending "
        "Uploads, choose the archive under Upload Archive there and upload it again.");
  return l.take();
}

std::string import_line(const WorkSnapshot::Item& item, bool past) {
  // Folder and database name are each optional, so the sentence has to read well with both, one or
  // neither. No file entries are consulted: an import is always told as stopped part-way.
  Line l(past);
  l.add("The CSV import");
  if (!item.subject.folder.empty()) l.add(" from " + item.subject.folder);
  if (!item.subject.name.empty()) l.add(" into the database " + item.subject.name);
  l.say(" stops part-way, and the tables it is loading may hold only some rows.",
        " was stopped part-way: check the tables it was loading before importing again.");
  return l.take();
}

// A decryption: one file, or several (a batch, or a page's run with its retries).
std::string decryption_line(std::string_view subject, const std::vector<WorkFile>& files, bool past) {
  Line l(past);
  const Files f = files_of(files);
  l.add("The decryption of ").add(subject);
  if (f.unwritten.empty() && !f.kept.empty())
    return l.say(" has just finished: ", " had just finished: ")
        .add(names(f.kept))
        .add(f.kept.size() == 1 ? " is complete." : " are complete.")
        .take();
  // An empty `unwritten` with something in `kept` has returned above, so a total of at most one
  // means either no file at all or a single unwritten one. For example, one kept and one unwritten
  // give 2 and go on to the wording for several files.
  if (f.kept.size() + f.unwritten.size() <= 1) {
    l.say(" stops before it has written a decrypted file", " was stopped before it had written a decrypted file");
    if (!f.earlier.empty())
      return l.add("; the earlier decrypted file ")
          .add(f.earlier.front())
          .say(" stays as it was.", " is still there as it was. Decrypt the file again for a new one.")
          .take();
    return l.say(".", ": decrypt the file again.").take();
  }
  l.say(" stops.", " was stopped.");
  if (!f.kept.empty()) l.add(" Decrypted and kept: ").add(names(f.kept)).add(".");
  // Unwritten files are shown by name alone and kept ones with the path they were recorded under.
  // The full stop comes from the `say` after the list, because the notice continues with an
  // instruction instead.
  if (!f.unwritten.empty()) {
    l.add(" Not decrypted: ").add(names(file_names(f.unwritten)));
    l.say(".", ": decrypt them again.");
  }
  earlier_files(l, f);
  return l.take();
}

std::string export_hold_line(const WorkSnapshot::Held& h, const std::vector<const WorkSnapshot::Item*>& covered,
                             bool past) {
  Line l(past);
  const std::string subject = "The export of \"" + h.hold.subject + "\"";
  const std::string where = h.hold.folder.empty() ? std::string() : " in " + h.hold.folder;
  // A hold whose archive has been recorded is finished whatever its commands still report, so this
  // is decided before their files are looked at.
  if (!h.archive.empty())
    return l.add(subject)
        .say(" has just finished: its archive ", " had just finished: its archive ")
        .add(file_name(h.archive))
        .add(" is complete")
        .add(where)
        .add(".")
        .take();
  // Kept entries are left out here because the hold has its own list of completed files, used
  // further down. The archive's file is set apart from the data files, since it gets its own
  // wording.
  std::vector<WorkFile> writing, archiving;
  for (const auto* i : covered)
    for (const auto& w : i->files)
      if (w.state != WorkFile::State::Kept) (i->kind == WorkKind::Archive ? archiving : writing).push_back(w);
  Files f = files_of(writing);
  const auto in = [](const std::vector<std::string>& list, const std::string& x) {
    return std::find(list.begin(), list.end(), x) != list.end();
  };
  // A group's file that this road completed for its earlier members and now adds the next
  // member's rows to: the rows being added are taken out, the earlier members' stay.
  std::vector<std::string> partial;
  // An appended file that the hold also lists as kept has complete rows of earlier members. Say
  // `h.kept` has a.csv and b.csv and a command is adding to b.csv: b.csv becomes partial, and
  // a.csv stays an ordinary kept file.
  for (const auto& a : f.appended)
    if (in(h.kept, a)) partial.push_back(a);
  // Partial files leave both lists, otherwise the line would call them not kept and appended_files
  // would mention them a second time. `partial` has to be complete before this, as both removals
  // test against it.
  std::erase_if(f.unwritten, [&](const std::string& u) { return in(partial, u); });
  std::erase_if(f.appended, [&](const std::string& a) { return in(partial, a); });
  l.add(subject).say(" stops", " was stopped");
  // One activity is named, the first that applies: writing files, then adding rows to a group's
  // file, then making the archive. With none of them, as between two commands, the sentence is
  // just "stops." or "was stopped.".
  if (!f.unwritten.empty()) {
    const bool one = f.unwritten.size() == 1;
    l.say(" while it writes ", " while it wrote ").add(names(file_names(f.unwritten)));
    l.say(one ? ", which is not kept" : ", which are not kept", one ? ", which was not kept" : ", which were not kept");
  } else if (!partial.empty()) {
    l.say(" while it adds rows to ", " while it added rows to ").add(names(file_names(partial)));
  } else if (!archiving.empty()) {
    l.say(" while it makes its archive (", " while it made its archive (").add(file_name(archiving.front().path));
    l.say("), which is not made", "), which was not made");
  }
  l.add(".");
  appended_files(l, f);
  earlier_files(l, f);
  if (!partial.empty()) {
    l.add(" ").add(names(file_names(partial)));
    l.say(
        " keeps only the rows exported before, not the whole group.",
        " holds only the rows exported before the stop, not the whole group: delete it, or export the data set again.");
  }
  // The files that can be promised as staying: each path once, without those being written again
  // and without the partial ones, which have had their own sentence. With `h.kept` of a.csv,
  // b.csv, a.csv and b.csv partial, a.csv alone is left.
  std::vector<std::string> kept;
  for (const auto& k : h.kept)
    if (!in(kept, k) && !in(f.unwritten, k) && !in(partial, k)) kept.push_back(k);
  if (kept.empty())
    return l.say(" Nothing of this export is kept.", " Nothing of this export was kept: export the data set again.")
        .take();
  const bool one = kept.size() == 1;
  const std::string count = one ? "The file" : "The " + std::to_string(kept.size()) + " files";
  l.add(" ").add(count).say(" already exported (", " it exported (").add(names(file_names(kept))).add(")");
  // Without a folder in the hold, the line can only say that the files are where they were
  // written; `where` already carries its leading " in ".
  l.say(one ? " stays" : " stay", one ? " is still" : " are still")
      .add(where.empty() ? " where it was written" : where);
  l.say("; no archive is made.", ", but no archive was made: export the data set again to make one.");
  return l.take();
}

// The files an item names but has not opened count as planned: not written.
WorkSnapshot with_planned(WorkSnapshot s) {
  // The snapshot is taken by value, so the caller's copy keeps its real files. Each added entry is
  // seen by the next search, so a name planned twice is added once. Both flags are false, which
  // keeps planned files out of the sentences on earlier files and appended rows.
  for (auto& item : s.items)
    for (const auto& planned : item.subject.files)
      if (std::none_of(item.files.begin(), item.files.end(), [&](const WorkFile& f) { return f.path == planned; }))
        item.files.push_back({planned, WorkFile::State::Planned, false, false});
  return s;
}

// Every line, one per hold and one per command no hold covers.
std::vector<std::string> lines(const WorkSnapshot& given, bool past, StopFor stop_for = StopFor::Close) {
  // The pointers collected in `mine` point into this copy; it is const and outlives the loops, so
  // they stay valid.
  const WorkSnapshot s = with_planned(given);
  std::vector<std::string> out;
  // Marks the commands already told through a hold. The first hold that covers a command gets it,
  // so no command is told twice even when two holds match, and the second loop picks up the rest.
  std::vector<bool> covered(s.items.size(), false);
  for (const auto& h : s.held) {
    std::vector<const WorkSnapshot::Item*> mine;
    for (std::size_t i = 0; i < s.items.size(); ++i)
      if (!covered[i] && hold_covers(h, s.items[i])) {
        covered[i] = true;
        mine.push_back(&s.items[i]);
      }
    if (h.kind == WorkKind::Export) {
      out.push_back(export_hold_line(h, mine, past));
      continue;
    }
    // A hold of another kind than an export is told as a decryption. Its completed files are
    // turned into kept entries and joined with those of its running commands, so decryption_line
    // sees the whole run as one list.
    std::vector<WorkFile> files;
    for (const auto& k : h.kept) files.push_back({k, WorkFile::State::Kept, false, false});
    for (const auto* i : mine) files.insert(files.end(), i->files.begin(), i->files.end());
    out.push_back(decryption_line(h.hold.subject, files, past));
  }
  for (std::size_t i = 0; i < s.items.size(); ++i) {
    if (covered[i]) continue;
    const auto& item = s.items[i];
    switch (item.kind) {
      case WorkKind::Export:
        out.push_back(export_line(item, past));
        break;
      case WorkKind::Archive:
        out.push_back(archive_line(item, past));
        break;
      case WorkKind::Upload:
        out.push_back(upload_line(item, past, stop_for));
        break;
      case WorkKind::Decryption:
        out.push_back(decryption_line(item.subject.name, item.files, past));
        break;
      case WorkKind::Import:
        out.push_back(import_line(item, past));
        break;
    }
  }
  return out;
}

// Each item brings its own line break in front, so the result can follow an introduction directly,
// and an empty list adds nothing.
std::string bulleted(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += "\n\u2022 " + i;
  return out;
}

// What a record of an earlier version, which kept only the counts, is told as.
std::string counted_line(WorkKind kind, std::size_t count) {
  // A single piece of work gets no number; three of a kind give " (3)" after the verb.
  const std::string n = count == 1 ? std::string() : " (" + std::to_string(count) + ")";
  switch (kind) {
    case WorkKind::Export:
      return "Exports were stopped" + n + ": what they were writing was not kept. Run them again.";
    case WorkKind::Archive:
      return "Archives were not made" + n + "; the exported files are still where they were.";
    case WorkKind::Upload:
      return "Uploads were paused" + n +
             ": on the Cloud Uploads page, resume them under Pending Uploads; if that page lists no Pending Uploads, "
             "choose the archives under Upload Archive there and upload them again.";
    case WorkKind::Decryption:
      return "Decryptions were stopped" + n +
             ": the decrypted files they were writing were not kept, and earlier decrypted files are still there as "
             "they were.";
    case WorkKind::Import:
      return "CSV imports were stopped part-way" + n + ": check the tables they were loading before importing again.";
  }
  return {};
}

// What each kind of work is called: one of it with its article, one, several.
struct Noun {
  const char* a;
  const char* one;
  const char* several;
};
// noun_of indexes this table with the numeric value of the kind, without a bounds check. The
// entries must stay in the order of WorkKind, and a new kind needs its entry here.
constexpr std::array<Noun, 5> kNouns{{{"an export", "export", "exports"},
                                      {"an archive", "archive", "archives"},
                                      {"an upload", "upload", "uploads"},
                                      {"a decryption", "decryption", "decryptions"},
                                      {"a CSV import", "CSV import", "CSV imports"}}};
const Noun& noun_of(WorkKind kind) { return kNouns[static_cast<std::size_t>(kind)]; }

// "an export", "2 exports and an upload": what ran when the page's process ended.
std::string listing(const WorkCounts& work) {
  // Kinds with a zero count are skipped, so a map that holds only zeros gives an empty text.
  std::vector<std::string> parts;
  for (const auto& [kind, count] : work)
    if (count > 0)
      parts.push_back(count == 1 ? std::string(noun_of(kind).a) : std::to_string(count) + " " + noun_of(kind).several);
  return names(parts);
}

// The restart's answers and the sentence that offers them: waiting for "the export", "the
// uploads" (several of one kind) or "the work" (several kinds).
void restart_answers(const WorkCounts& work, records::CloseQuestion& q) {
  // Two uploads give kinds = 1 and pieces = 2, hence "Wait for the uploads" and "Stop them and
  // restart now". One export with two uploads gives kinds = 2, hence "the work" and "it".
  std::size_t kinds = 0, pieces = 0;
  for (const auto& [kind, count] : work)
    if (count > 0) ++kinds, pieces += count;
  std::string what = "the work";
  if (kinds == 1) {
    // The search cannot come back empty-handed: `kinds` is 1 only if some entry has a count above
    // zero.
    const auto& [kind, count] = *std::find_if(work.begin(), work.end(), [](const auto& w) { return w.second > 0; });
    what = std::string("the ") + (count == 1 ? noun_of(kind).one : noun_of(kind).several);
  }
  // Several kinds are summed up as "the work", which is singular, so the plural needs one kind
  // with more than one piece.
  const bool several = kinds == 1 && pieces > 1;
  const std::string it = several ? "them" : "it";
  q.keep = "Wait for " + what;
  q.stop = "Stop " + it + " and restart now";
  q.ask = q.keep + ", and the program restarts by itself once " + (several ? "they have" : "it has") +
          " finished; or stop " + it + " and restart now.";
}

std::string local_time_text(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%d %b %Y at %H:%M", &tm);
  std::string s(buf);
  // %d pads the day to two digits, so "05" is shown as "5". One zero at most is removed.
  if (s.starts_with('0')) s.erase(0, 1);
  return s;
}

// parse_utc reads exactly this form, so the two formats have to change together. Fractions of a
// second are not kept.
std::string utc_text(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::optional<std::chrono::system_clock::time_point> parse_utc(std::string_view s) {
  std::tm tm{};
  std::string text(s);
  const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  // strptime stops after the part it could match, so text left over behind the final Z has to be
  // refused here.
  if (!end || *end != '\0') return std::nullopt;
  // timegm takes the fields as UTC. mktime would read them as local time and shift the closing
  // time by the zone's offset.
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

}  // namespace

std::optional<records::CloseQuestion> close_question(const WorkSnapshot& running, StopFor stop_for) {
  // No running work means no question; the caller gets nothing to ask.
  if (running.empty()) return std::nullopt;
  records::CloseQuestion q;
  q.title = std::string(kProductName);
  q.lines = lines(running, false, stop_for);
  if (stop_for == StopFor::Close) {
    q.kind = "close";
    q.intro = q.title + " is still working. If you close it now:";
    q.ask = "Close anyway?";
    q.keep = "Keep working";
    q.stop = "Close anyway";
  } else {
    q.kind = "restart";
    q.intro = "An update has been installed, and " + q.title +
              " restarts to use it, but it is still working. If it restarts now:";
    // Fills in `ask`, `keep` and `stop`, which the other branch sets itself, so both kinds of
    // question leave with all their answers.
    restart_answers(work_counts(running), q);
  }
  return q;
}

WorkSnapshot with_resumable_uploads(WorkSnapshot running, const std::vector<std::string>& saved_states,
                                    const std::vector<std::string>& completed_states,
                                    const std::vector<std::string>& finishing_states) {
  std::vector<std::string> archives, fingerprinted, completed, finishing;
  for (const auto& text : saved_states)
    if (auto saved = upload::read_saved_upload(text)) {
      // Every readable state counts as resumable by its archive path, while only those that pass
      // the identity check also count as fingerprinted. This is the difference between the
      // wordings in upload_line.
      archives.push_back(saved->state.archive_path);
      if (upload::check_saved_upload_identity(*saved)) fingerprinted.push_back(saved->state.archive_path);
    }
  for (const auto& text : completed_states)
    if (auto saved = upload::read_saved_upload(text)) completed.push_back(saved->state.archive_path);
  for (const auto& text : finishing_states)
    if (auto saved = upload::read_saved_upload(text)) finishing.push_back(saved->state.archive_path);
  auto among = [](const std::vector<std::string>& list, const std::string& a) {
    return std::find(list.begin(), list.end(), a) != list.end();
  };
  for (auto& item : running.items)
    if (item.kind == WorkKind::Upload && !item.subject.archive.empty()) {
      // Commands and saved states are matched by archive path. Completed is worked out first and
      // rules out the other three, and both `fingerprinted` and `finishing` require `resumable`,
      // so upload_line can test the flags one by one. Uploads without an archive path keep the
      // flags they came with.
      item.completed = among(completed, item.subject.archive);
      item.resumable = !item.completed && among(archives, item.subject.archive);
      item.fingerprinted = item.resumable && among(fingerprinted, item.subject.archive);
      item.finishing = item.resumable && among(finishing, item.subject.archive);
    }
  return running;
}

// Keeps the states that can be read, have a well-formed upload id and record their archive's
// identity. The texts are returned unchanged, which lets keep_stopped_work find them again by
// plain comparison.
std::vector<std::string> resumable_saved_uploads(const std::vector<std::string>& saved_states) {
  std::vector<std::string> out;
  for (const auto& text : saved_states)
    if (auto saved = upload::read_saved_upload(text);
        saved && upload::check_saved_upload_id(*saved) && upload::check_saved_upload_identity(*saved))
      out.push_back(text);
  return out;
}

WorkSnapshot work_to_stop(Services& services) {
  // The finishing states are passed here because the question has a wording for an upload on its
  // last part; the notice has none, and keep_stopped_work leaves them out.
  return with_resumable_uploads(services.running_work.snapshot(), services.upload_pauses.saved_states(),
                                services.upload_pauses.completed_states(), services.upload_pauses.finishing_states());
}

std::vector<std::string> interrupted_work_lines(const WorkSnapshot& running) { return lines(running, true); }

std::string interrupted_work_notice(const WorkCounts& work, const std::vector<std::string>& told, std::string_view when,
                                    StopFor stopped_for) {
  // The stored sentences win over the counts, as they name the files. Counts are used only if
  // there are no sentences, and with neither the notice is empty.
  std::vector<std::string> items = told;
  if (items.empty())
    for (const auto& [kind, count] : work)
      if (count > 0) items.push_back(counted_line(kind, count));
  if (items.empty()) return {};
  const std::string what =
      stopped_for == StopFor::UpdateRestart ? " restarted to install an update on " : " was closed on ";
  return "Kestrow Vantel Tabulo" + what + std::string(when) + " while it was still working:" + bulleted(items);
}

std::string page_restart_notice(const WorkCounts& running) {
  std::string text =
      "This page stopped unexpectedly and was loaded again. Anything entered on it but not yet saved was lost.";
  if (!running.empty())
    text += " The work that was running at that moment (" + listing(running) +
            ") goes on in the background, but its result is not shown here: check its output when it has had time to "
            "finish.";
  return text;
}

std::string interrupted_work_record(const WorkCounts& work, const std::vector<std::string>& told,
                                    std::chrono::system_clock::time_point closed_at, StopFor stopped_for,
                                    const std::vector<std::string>& paused_uploads,
                                    const std::vector<std::string>& ended_uploads) {
  // read_interrupted_work_record is the counterpart, and the keys must match there. "for" is
  // written only for an update, so a record without it reads as an ordinary closing, and the two
  // upload lists are left out when empty.
  json::Writer w;
  w.begin_object();
  w.key("closedAt").string(utc_text(closed_at));
  if (stopped_for == StopFor::UpdateRestart) w.key("for").string("update");
  w.key("work").begin_object();
  // Written as a bare number because the reader accepts only unsigned integers here and skips
  // other types.
  for (const auto& [kind, count] : work)
    if (count > 0) w.key(work_kind_name(kind)).raw(std::to_string(count));
  w.end_object();
  w.key("lines").begin_array();
  for (const auto& line : told) w.string(line);
  w.end_array();
  if (!paused_uploads.empty()) {
    w.key("pausedUploads").begin_array();
    for (const auto& state : paused_uploads) w.string(state);
    w.end_array();
  }
  if (!ended_uploads.empty()) {
    w.key("endedUploads").begin_array();
    for (const auto& id : ended_uploads) w.string(id);
    w.end_array();
  }
  w.end_object();
  return w.take();
}

std::optional<InterruptedWork> read_interrupted_work_record(std::string_view text) {
  auto v = json::parse(text);
  // The closing time and the work object are required; without them, or with a time that does not
  // parse, the whole record is refused. The other members are optional and only add detail.
  if (!v || !v->is_object()) return std::nullopt;
  const auto* at = v->find("closedAt");
  const auto* work = v->find("work");
  if (!at || !at->is_string() || !work || !work->is_object()) return std::nullopt;
  auto closed = parse_utc(at->as_string());
  if (!closed) return std::nullopt;
  InterruptedWork r{{}, {}, *closed, StopFor::Close};
  if (const auto* for_what = v->find("for"); for_what && for_what->is_string() && for_what->as_string() == "update")
    r.stopped_for = StopFor::UpdateRestart;
  for (const auto& member : work->as_object()) {
    auto kind = work_kind_from_name(member.key);
    // An unknown kind or an unusable count is skipped on its own, so the remaining kinds are still
    // told. Counts outside 1 to 1000 are dropped, not clamped.
    if (!kind || member.value.type() != json::Type::UInt) continue;
    const std::uint64_t c = member.value.as_uint();
    if (c >= 1 && c <= 1000) r.work[*kind] = static_cast<std::size_t>(c);
  }
  // If no kind survived, the record is refused even when it has sentences.
  if (r.work.empty()) return std::nullopt;
  // The lines as the closing worded them; a record without them (or with others) is told from
  // its counts.
  if (const auto* told = v->find("lines"); told && told->is_array() && told->as_array().size() <= 64) {
    for (const auto& line : told->as_array()) {
      // One unusable sentence discards them all, since a partial list would hide some of the work.
      // The notice then falls back to the counts, which cover every kind that was accepted.
      if (!line.is_string() || line.as_string().empty() || line.as_string().size() > 4096) {
        r.lines.clear();
        break;
      }
      r.lines.push_back(line.as_string());
    }
  }
  // The saved states, each one an upload's saved state whose upload id has the backend's form and
  // that records its archive's identity; anything else is left out.
  if (const auto* kept = v->find("pausedUploads"); kept && kept->is_array())
    for (const auto& state : kept->as_array()) {
      // Oversized states are skipped before they are parsed. The others go through the same test
      // as at the closing, one at a time, so one bad entry does not cost the rest.
      if (!state.is_string() || state.as_string().size() > 64 * 1024) continue;
      if (!resumable_saved_uploads({state.as_string()}).empty()) r.paused_uploads.push_back(state.as_string());
    }
  // The ids of the uploads that cannot be resumed, each of the backend's form.
  if (const auto* ended = v->find("endedUploads"); ended && ended->is_array())
    for (const auto& id : ended->as_array())
      if (id.is_string() && upload::check_upload_id(id.as_string())) r.ended_uploads.push_back(id.as_string());
  return r;
}

StoppedWork stop_work_for_close(Services& services, const fs::path& local_data, const WorkSnapshot& running,
                                std::chrono::system_clock::time_point now, StopFor stopped_for) {
  // Outputs and uploads are told to stop before anything is recorded, so that keep_stopped_work
  // reads the registry after the pause was requested. `running` comes from the caller and has to
  // be taken before this call, while the work is still listed.
  services.staged_outputs.stop("The program was closed before the file was complete");
  services.upload_pauses.pause_all();
  const WorkCounts counts = work_counts(running);
  // Only kinds and counts go into the log, not file names or paths. Inside this function the
  // variable hides the helper names().
  const std::string names = text::join(counts, ",", [](const auto& kind_count) {
    return std::string(work_kind_name(kind_count.first)) + "=" + std::to_string(kind_count.second);
  });
  telemetry::log_event(telemetry::Level::Warn, "work_interrupted", {{"work", names}});
  // Returned as well as recorded: calling keep_stopped_work again with it reads the registry anew
  // and replaces the record, while the time and the reason stay those of the closing.
  StoppedWork stopped{running, now, stopped_for};
  keep_stopped_work(services, local_data, stopped);
  return stopped;
}

void keep_stopped_work(Services& services, const fs::path& local_data, const StoppedWork& stopped) {
  const WorkCounts counts = work_counts(stopped.running);
  // Without a data folder or any work, nothing is written and a record already there is not
  // touched. Further down, a failure to create the folder or write the file is ignored, so it does
  // not hold up the closing.
  if (local_data.empty() || counts.empty()) return;
  // One reading of the registry decides what is kept, what the notice says and what the page lists.
  const auto saved = services.upload_pauses.saved_states();
  const auto completed = services.upload_pauses.completed_states();
  const auto kept = resumable_saved_uploads(saved);
  // Collects the ids of uploads that will not be resumed: saved ones that fail the identity check,
  // and completed ones. With saved states A (has its identity) and B (lacks it) and completed C,
  // `kept` is A and `ended` holds the ids of B and C. States without a well-formed id are in
  // neither list.
  std::vector<std::string> ended;
  for (const auto* states : {&saved, &completed})
    for (const auto& text : *states)
      if (auto s = upload::read_saved_upload(text);
          s && upload::check_saved_upload_id(*s) && std::find(kept.begin(), kept.end(), text) == kept.end())
        ended.push_back(s->state.upload_id);
  // The flags in the snapshot date from before the stop. They are worked out again from the states
  // just read, so an upload that has completed or got its fingerprint since then is worded that
  // way.
  const WorkSnapshot told = with_resumable_uploads(stopped.running, saved, completed);
  (void)services.env.create_directories(local_data);
  (void)env::replace_file_contents(
      local_data / kInterruptedWorkFile,
      interrupted_work_record(counts, interrupted_work_lines(told), stopped.at, stopped.stopped_for, kept, ended),
      services.env);
}

std::optional<Notice> take_interrupted_work_notice(env::Env& env, const fs::path& local_data) {
  if (local_data.empty()) return std::nullopt;
  const fs::path path = local_data / kInterruptedWorkFile;
  // A missing or unreadable file is the ordinary case of nothing to tell, and gives no notice.
  auto text = files::read_text_file(path.string(), 512 * 1024, env);
  if (!text) return std::nullopt;
  (void)env.remove(path);  // shown at most once, readable or not
  // The file is gone by now, so a record that does not parse is dropped for good and cannot come
  // up again at each start.
  auto record = read_interrupted_work_record(*text);
  if (!record) return std::nullopt;
  // The time is turned into local time only here, so the notice follows the time zone at this
  // start, whatever it was at the closing. The two upload lists are moved out last, and the text
  // does not depend on them.
  return Notice{
      "interrupted_work",
      interrupted_work_notice(record->work, record->lines, local_time_text(record->closed_at), record->stopped_for),
      std::move(record->paused_uploads), std::move(record->ended_uploads)};
}

}  // namespace kv::shell
