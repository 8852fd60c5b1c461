// CSV decryption against the backend stand-in: key choice among current and earlier keys, the
// file rewrite, progress cadence and the outcomes of files that did not fully decrypt.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "decrypt/csv_decrypt.h"
#include "net/key_service_fixture.h"
#include "support/mem_env.h"
#include "support/test_services.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;
using records::DecryptCsvConfig;
using records::DecryptProgress;

KeyBytes key32(std::uint8_t seed) { return KeyBytes(32, seed); }

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class CsvDecryptTest : public KeyServiceTest {
 protected:
  std::string seal(const KeyBytes& k, std::string_view text) {
    return *crypto::encrypt_text(*crypto::new_aes256_cipher(k), text);
  }
  // A file "id<d>nhs<d>name" whose nhs cells are sealed under `k`; `plain` gets the expected output.
  std::string exported(const std::string& name, const KeyBytes& k, int rows, std::string& plain, char d = ',') {
    std::string text = std::string("id") + d + "nhs" + d + "name\n";
    plain = "id,nhs,name\n";
    for (int i = 0; i < rows; ++i) {
      std::string v = "40000000" + std::to_string(10 + i % 90);
      text += std::to_string(i) + d + seal(k, v) + d + "n" + std::to_string(i) + "\n";
      plain += std::to_string(i) + "," + v + ",n" + std::to_string(i) + "\n";
    }
    return files.write(name, text);
  }
  DecryptCsvConfig request(const std::string& in, const std::string& out, const KeyBytes& current,
                           std::vector<std::string> history = {}) {
    DecryptCsvConfig c;
    c.input_file_path = in;
    c.output_file_path = out;
    c.delimiter = ",";
    c.has_headers = true;
    c.columns_to_decrypt = {"nhs"};
    c.id_token = "tok";
    c.encrypted_data_key = backend->wrap(current);
    c.encrypted_data_key_history = std::move(history);
    return c;
  }
  decrypt::DecryptProgressSink collect() {
    return [this](const DecryptProgress& p) { events.push_back(p); };
  }

  TempDir files;
  std::vector<DecryptProgress> events;
  test::TestServices services;
};

TEST_F(CsvDecryptTest, RoundTripUnderAHistoryKey) {
  const KeyBytes current = key32(1), old = key32(2);
  std::string plain;
  auto in = exported("old.csv", old, 5, plain, ';');
  auto c = request(in, files.path().string() + "/decrypted/old.csv", current, {backend->wrap(old)});
  c.delimiter = ";";
  auto r = decrypt::decrypt_csv(c, config(), collect(), services.view);
  EXPECT_EQ(
      rec::to_json(r),
      R"({"success":true,"message":"Successfully decrypted 5 rows","total_rows_processed":5,"output_file_path":")" +
          c.output_file_path + R"(","error":null})");
  EXPECT_EQ(read(c.output_file_path), plain);
  EXPECT_NE(log_text().find("File decrypts under historical data key 2"), std::string::npos);
  // Only the output file is left in its folder (the temporary sibling was renamed).
  EXPECT_EQ(std::distance(fs::directory_iterator(files.path().string() + "/decrypted"), fs::directory_iterator{}), 1);
}

TEST_F(CsvDecryptTest, AFailedWriteKeepsTheEarlierOutput) {
  std::string plain;
  const auto input = exported("sealed.csv", key32(3), 5, plain);
  auto cipher = crypto::new_aes256_cipher(key32(3));
  const decrypt::DecryptLayout layout{',', true, {"nhs"}};
  // The input and the output on the in-memory file system.
  const std::string sealed = read(input);
  for (auto op : {kv::env::MemEnv::Op::Write, kv::env::MemEnv::Op::Close, kv::env::MemEnv::Op::Rename}) {
    kv::env::MemEnv env;
    env.put("/in/sealed.csv", sealed);
    env.put("/out/plain.csv", "earlier\n");
    env.fail_nth(op, 1);
    auto r = decrypt::decrypt_csv_file(*cipher, "/in/sealed.csv", "/out/plain.csv", layout, {}, 1, 1,
                                       test::TestServices(env).view);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to create output file: No space left on device (os error 28)");
    EXPECT_EQ(env.contents("/out/plain.csv"), "earlier\n");
    EXPECT_EQ(env.files(), (std::vector<std::string>{"/in/sealed.csv", "/out/plain.csv"}));
  }
  {
    // The input fails to read after its rows were counted, at the rewrite's first read: the failure
    // is the system's, and the earlier output stays.
    kv::env::MemEnv env;
    env.put("/in/sealed.csv", sealed);
    env.put("/out/plain.csv", "earlier\n");
    env.fail_nth(kv::env::MemEnv::Op::Read, 5, EIO);
    auto r = decrypt::decrypt_csv_file(*cipher, "/in/sealed.csv", "/out/plain.csv", layout, {}, 1, 1,
                                       test::TestServices(env).view);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to read headers: Input/output error (os error 5)");
    EXPECT_EQ(env.contents("/out/plain.csv"), "earlier\n");
    EXPECT_EQ(env.files(), (std::vector<std::string>{"/in/sealed.csv", "/out/plain.csv"}));
  }
  kv::env::MemEnv env;
  env.put("/in/sealed.csv", sealed);
  ASSERT_TRUE(decrypt::decrypt_csv_file(*cipher, "/in/sealed.csv", "/out/plain.csv", layout, {}, 1, 1,
                                        test::TestServices(env).view));
  EXPECT_EQ(env.contents("/out/plain.csv"), plain);
}

TEST_F(CsvDecryptTest, ProgressCadence) {
  const KeyBytes k = key32(3);
  for (auto [rows, expected_events, step] : {std::tuple{150, 152, 1}, std::tuple{1000, 102, 10}}) {
    events.clear();
    std::string plain;
    auto in = exported("p" + std::to_string(rows) + ".csv", k, rows, plain);
    auto r = decrypt::decrypt_csv(request(in, in + ".out", k), config(), collect(), services.view);
    ASSERT_TRUE(r.success) << r.message;
    ASSERT_EQ(events.size(), static_cast<std::size_t>(expected_events)) << rows;
    EXPECT_EQ(
        rec::to_json(events.front()),
        R"({"current_row":0,"total_rows":0,"status":"Starting decryption...","percentage":0.0,"current_file":1,"total_files":1})");
    EXPECT_EQ(events[2].current_row, static_cast<std::uint64_t>(step + 1));
    EXPECT_EQ(events[2].status, "Decrypting row " + std::to_string(step + 1) + " of " + std::to_string(rows));
    EXPECT_EQ(events.back().status, "Decryption complete!");
    EXPECT_EQ(events.back().percentage, 100.0);
    EXPECT_EQ(events.back().current_row, static_cast<std::uint64_t>(rows));
  }
}

TEST_F(CsvDecryptTest, IncompleteFilesAreNotPlainSuccesses) {
  const KeyBytes k = key32(4);
  const std::string good = seal(k, "4000000004");
  struct Case {
    std::string text;
    std::string output;
    std::string error;
  };
  const Case cases[] = {
      {"id,nhs\n1,plain\n2," + good + "\n", "id,nhs\n1,plain\n2,4000000004\n",
       "Decrypted 2 rows, but 1 cells could not be decrypted and were left as they were"},
  };
  for (const auto& c : cases) {
    auto in = files.write("bad.csv", c.text);
    auto out = files.path().string() + "/bad.out.csv";
    auto r = decrypt::decrypt_csv(request(in, out, k), config(), {}, services.view);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.message, "Decryption incomplete: " + c.error);
    EXPECT_EQ(r.total_rows_processed, 2u);
    EXPECT_EQ(read(out), c.output);
  }
}

// Every column chosen ("Select All"): the encrypted column is decrypted, the plain and the hashed
// columns (a hash's hexadecimal text even decodes as Base64) are copied as they were and named, and
// the file counts as decrypted, with the progress at its last row.
TEST_F(CsvDecryptTest, ChosenColumnsThatWereNotEncryptedAreCopiedAsTheyWere) {
  const KeyBytes k = key32(5);
  const std::string hash(64, 'a');
  std::string text = "ward,nhs_hash,nhs_encrypted,empty\n", plain = text;
  for (int i = 0; i < 150; ++i) {
    const std::string v = "40000000" + std::to_string(10 + i % 90);
    text += "ICU," + hash + "," + seal(k, v) + ",\n";
    plain += "ICU," + hash + "," + v + ",\n";
  }
  auto in = files.write("all.csv", text);
  records::DecryptCsvBatchConfig c;
  c.files = {{in, in + ".out"}};
  c.delimiter = ",";
  c.has_headers = true;
  c.columns_to_decrypt = {"ward", "nhs_hash", "nhs_encrypted", "empty"};
  c.id_token = "tok";
  c.encrypted_data_key = backend->wrap(k);
  auto r = decrypt::decrypt_csv_batch(c, config(), collect(), services.view);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->success);
  ASSERT_EQ(r->files.size(), 1u);
  EXPECT_TRUE(r->files[0].success) << r->files[0].error.value_or("");
  EXPECT_EQ(r->files[0].unchanged_columns, (std::vector<std::string>{"ward", "nhs_hash"}));
  EXPECT_EQ(read(in + ".out"), plain);
  EXPECT_EQ(events.back().status, "Decryption complete!");
  EXPECT_EQ(events.back().current_row, 150u);
}

// A wrong password (or another data set's key) opens none of the sealed cells: the file fails as a
// whole, nothing new appears under the output name and an earlier decrypted file stays as it was.
TEST_F(CsvDecryptTest, AWrongKeyKeepsTheEarlierOutput) {
  const KeyBytes right = key32(11), wrong = key32(12);
  struct Case {
    int rows;
    std::string tried;  // how many sealed cells were tried before the file was judged
  };
  for (const auto& c : {Case{5, "5"}, Case{150, "100"}}) {
    SCOPED_TRACE(c.rows);
    std::string plain;
    auto in = exported("wrong" + std::to_string(c.rows) + ".csv", right, c.rows, plain);
    const std::string out = files.path().string() + "/decrypted/wrong" + std::to_string(c.rows) + ".csv";
    ASSERT_TRUE(decrypt::decrypt_csv(request(in, out, right), config(), {}, services.view).success);
    ASSERT_EQ(read(out), plain);

    events.clear();
    auto r = decrypt::decrypt_csv(request(in, out, wrong), config(), collect(), services.view);
    const std::string why = "Wrong password or key: none of the encrypted cells could be decrypted (" + c.tried +
                            " tried). Check the password and that the file was exported from the chosen dataset. "
                            "Nothing was written; an earlier decrypted file is kept.";
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, why);
    EXPECT_EQ(r.message, "Decryption failed: " + why);
    EXPECT_EQ(r.total_rows_processed, 0u);
    EXPECT_EQ(read(out), plain);  // the earlier good output, byte for byte
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(out).parent_path()), fs::directory_iterator{}),
              c.rows == 5 ? 1 : 2);  // nothing staged is left beside it
    ASSERT_FALSE(events.empty());
    EXPECT_NE(events.back().status, "Decryption complete!");
  }

  // In a batch the file is a failed entry, and no output appears where there was none.
  std::string plain;
  auto in = exported("fresh.csv", right, 3, plain);
  records::DecryptCsvBatchConfig b;
  b.files = {{in, files.path().string() + "/fresh/fresh.csv"}};
  b.delimiter = ",";
  b.has_headers = true;
  b.columns_to_decrypt = {"nhs"};
  b.id_token = "tok";
  b.encrypted_data_key = backend->wrap(wrong);
  auto batch = decrypt::decrypt_csv_batch(b, config(), {}, services.view);
  ASSERT_TRUE(batch);
  EXPECT_FALSE(batch->success);
  EXPECT_EQ(batch->files[0].total_rows_processed, 0u);
  EXPECT_TRUE(batch->files[0].error && batch->files[0].error->starts_with("Wrong password or key: "))
      << *batch->files[0].error;
  EXPECT_FALSE(fs::exists(files.path().string() + "/fresh/fresh.csv"));
}

TEST_F(CsvDecryptTest, RefusalsAndKeyChoiceFailures) {
  const KeyBytes k = key32(5), other = key32(6);
  std::string plain;
  auto in = exported("same.csv", k, 2, plain);
  const std::string before = read(in);
  auto same = decrypt::decrypt_csv(request(in, in, k), config(), {}, services.view);
  EXPECT_EQ(same.error, "The output file is the input file; choose another output path");
  EXPECT_EQ(read(in), before);
  fs::create_symlink(in, files.path() / "same-link.csv");
  auto linked =
      decrypt::decrypt_csv(request(in, (files.path() / "same-link.csv").string(), k), config(), {}, services.view);
  EXPECT_EQ(linked.error, "The output file is the input file; choose another output path");
  EXPECT_EQ(read(in), before);
  // An export archive chosen by mistake is named, not read as CSV.
  auto archive = files.write("export.tgz", std::string("\x1F\x8B\x08\x00", 4) + std::string(60, '\0'));
  auto tgz = decrypt::decrypt_csv(request(archive, archive + ".csv", k), config(), {}, services.view);
  EXPECT_EQ(tgz.error, "This is a gzip-compressed file: unpack it and choose the CSV file inside");
  EXPECT_FALSE(fs::exists(archive + ".csv"));

  auto missing =
      decrypt::decrypt_csv(request(files.path().string() + "/nope.csv", "o.csv", k), config(), {}, services.view);
  EXPECT_EQ(
      rec::to_json(missing),
      R"({"success":false,"message":"Input file not found","total_rows_processed":0,"output_file_path":"o.csv","error":"Input file not found"})");

  // Two keys and a file sealed under neither.
  auto foreign = exported("foreign.csv", other, 2, plain);
  auto none = decrypt::decrypt_csv(request(foreign, foreign + ".out", k, {backend->wrap(key32(7))}), config(), {},
                                   services.view);
  EXPECT_EQ(none.message,
            "Failed to setup decryption: None of the 2 available data keys can decrypt this file. It may have been "
            "exported by a different dataset, or under a key that is no longer recorded.");
  EXPECT_FALSE(fs::exists(foreign + ".out"));

  auto c = request(in, in + ".out", k);
  c.id_token.reset();
  EXPECT_EQ(decrypt::decrypt_csv(c, config(), {}, services.view).message,
            "Failed to setup decryption: KMS id_token required for decryption");
}

TEST_F(CsvDecryptTest, BatchEntriesAndPrefixes) {
  const KeyBytes k = key32(8);
  std::string plain;
  auto a = exported("a.csv", k, 3, plain);
  auto b = exported("b.csv", k, 2, plain);
  records::DecryptCsvBatchConfig c;
  c.files = {{a, files.path().string() + "/out/a.csv"},
             {b, files.path().string() + "/out/b.csv"},
             {files.path().string() + "/gone.csv", "x.csv"}};
  c.delimiter = ",";
  c.has_headers = true;
  c.columns_to_decrypt = {"nhs"};
  c.id_token = "tok";
  c.encrypted_data_key = backend->wrap(k);
  auto r = decrypt::decrypt_csv_batch(c, config(), collect(), services.view);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->success);
  EXPECT_EQ(r->succeeded_files, 2u);
  EXPECT_EQ(r->total_rows_processed, 5u);
  EXPECT_EQ(r->files[2].error, "Input file not found");
  EXPECT_EQ(read(files.path().string() + "/out/b.csv"), plain);
  bool saw_second = false;
  for (const auto& e : events)
    if (e.current_file == 2) {
      saw_second = true;
      EXPECT_TRUE(e.status.starts_with("File 2 of 3: ")) << e.status;
    }
  EXPECT_TRUE(saw_second);

  c.files.clear();
  auto empty = decrypt::decrypt_csv_batch(c, config(), {}, services.view);
  ASSERT_TRUE(empty);
  EXPECT_EQ(rec::to_json(*empty),
            R"({"success":false,"total_files":0,"succeeded_files":0,"total_rows_processed":0,"files":[]})");
  c.encrypted_data_key = BackendStandIn::foreign_wrapped_key();
  EXPECT_EQ(
      decrypt::decrypt_csv_batch(c, config(), {}, services.view).error(),
      R"(Failed to setup decryption: KMS API decrypt error 400 Bad Request: {"error":"InvalidCiphertextException"})");
}

// The rewrite opens cells on every core and writes in order: on one thread and on several, with
// blocks cut inside records (quoted notes over several lines), records wider than the header
// (written whole), cells that stay sealed and a wrong key, it gives the same bytes, events,
// outcome and debug lines.
TEST_F(CsvDecryptTest, SameBytesEventsAndOutcomeOnOneThreadAndOnAll) {
  const KeyBytes k = key32(9);
  // 18,000 records (more than the first read of 1 MiB, after which the text is cut into blocks):
  // every 97th one field too many, every 13th an empty cell, every 41st a plain value that does
  // not open, every 10th a quoted note over three lines.
  std::string text = "id,nhs,note\n", plain = "id,nhs,note\n";
  int wide = 0, unopened = 0;
  constexpr int kRows = 18'000;
  for (int i = 0; i < kRows; ++i) {
    const std::string v = "40000000" + std::to_string(10 + i % 90);
    std::string note = i % 10 == 3 ? "\"line " : "n";
    note += std::to_string(i);
    if (i % 10 == 3) note += "\nsaid \"\"fine\"\", then\nleft\"";
    const std::string id = std::to_string(i);
    if (i % 97 == 5) {
      text += id + "," + seal(k, v) + "," + note + ",extra\n";
      plain += id + "," + v + "," + note + ",extra\n";
      ++wide;
    } else if (i % 13 == 0) {
      text += id + ",," + note + "\n";
      plain += id + ",," + note + "\n";
    } else if (i % 41 == 7) {
      text += id + ",plain," + note + "\n";
      plain += id + ",plain," + note + "\n";
      ++unopened;
    } else {
      text += id + "," + seal(k, v) + "," + note + "\n";
      plain += id + "," + v + "," + note + "\n";
    }
  }
  std::string wrong_plain;
  const std::string sealed = files.write("threads.csv", text);
  const std::string wrong = exported("wrong-threads.csv", key32(10), 150, wrong_plain);

  const decrypt::DecryptTuning settings[] = {{1, 0}, {0, 256}, {3, 97}};
  // The debug lines about single rows ("⚠️ Warning: ..."), in the order they were logged.
  auto warnings = [](const std::string& log) {
    std::vector<std::string> out;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
      if (const auto at = line.find(" message=");
          at != std::string::npos && line.find("Warning", at) != std::string::npos)
        out.push_back(line.substr(at));
    return out;
  };
  for (const auto& input : {sealed, wrong}) {
    SCOPED_TRACE(input);
    std::string first_bytes, first_result;
    std::vector<std::string> first_events, first_warnings;
    for (std::size_t n = 0; n < std::size(settings); ++n) {
      SCOPED_TRACE(n);
      events.clear();
      const std::size_t logged = log_text().size();
      const std::string out = files.path().string() + "/threads-out/" + std::to_string(n) + ".csv";
      auto r = decrypt::decrypt_csv(request(input, out, k), config(), collect(), services.view, settings[n]);
      r.output_file_path.clear();
      std::vector<std::string> shown;
      for (const auto& e : events) shown.push_back(rec::to_json(e));
      const std::string bytes = fs::exists(out) ? read(out) : "(none)";
      const auto lines = warnings(log_text().substr(logged));
      if (n == 0) {
        first_bytes = bytes, first_result = rec::to_json(r), first_events = shown, first_warnings = lines;
        if (input == sealed) {
          EXPECT_EQ(bytes, plain);
          // A record wider than the header is written whole.
          EXPECT_GT(wide, 0);
          EXPECT_EQ(r.error, "Decrypted " + std::to_string(kRows) + " rows, but " + std::to_string(unopened) +
                                 " cells could not be decrypted and were left as they were");
        } else {
          EXPECT_TRUE(r.error && r.error->starts_with("Wrong password or key: ") &&
                      r.error->find("(100 tried)") != std::string::npos);
        }
        EXPECT_GT(lines.size(), 20u);
        continue;
      }
      EXPECT_EQ(bytes, first_bytes);
      EXPECT_EQ(rec::to_json(r), first_result);
      EXPECT_EQ(shown, first_events);
      EXPECT_EQ(lines, first_warnings);
    }
  }
}

// The shapes every other path reads are decrypted as they read them, by the names the preview
// gives (filter/header_index.h): a first line of blanks is no header row (the columns are Column1,
// Column2, ...; the blank line stays), a record wider or narrower than the header is written whole
// (its fields past the header are Column{n}), header names keep their white space, a repeated name
// is told apart by its made-unique name, an empty header cell is its column's "Column{n}", and a
// file without a header row names its columns by position. A file that holds none of the chosen columns fails before
// anything is written, naming them and the columns it has.
TEST_F(CsvDecryptTest, TheShapesOtherPathsReadAreDecryptedByTheNamesThePreviewGives) {
  const KeyBytes k = key32(14);
  const std::string x = seal(k, "4000000004"), y = seal(k, "9434765919");
  struct Case {
    const char* what;
    std::string input;
    bool has_headers;
    std::vector<std::string> columns;
    std::string output;  // empty: the file fails with `error`
    std::string error;
  };
  const Case cases[] = {
      {"a first line of blanks",
       "  \t \n1," + x + "\n2," + y + "\n",
       true,
       {"Column2"},
       "\n1,4000000004\n2,9434765919\n"},
      {"records wider and narrower than the header",
       "id,nhs\n1," + x + "," + y + "\n2\n3," + y + "\n",
       true,
       {"nhs", "Column3"},
       "id,nhs\n1,4000000004,9434765919\n2\n3,9434765919\n"},
      {"header names with white space", "id , nhs \n1," + x + "\n", true, {" nhs "}, "id , nhs \n1,4000000004\n"},
      {"a repeated name",
       "id,nhs,nhs\n1," + x + "," + y + "\n",
       true,
       {"nhs_1"},
       "id,nhs,nhs\n1," + x + ",9434765919\n"},
      {"both of a repeated name",
       "id,nhs,nhs\n1," + x + "," + y + "\n",
       true,
       {"nhs", "nhs_1"},
       "id,nhs,nhs\n1,4000000004,9434765919\n"},
      {"no header row", "1," + x + "\n2," + y + "\n", false, {"Column2"}, "1,4000000004\n2,9434765919\n"},
      {"an empty header cell, named by its position",
       "id,,note\n1," + x + ",a\n",
       true,
       {"Column2"},
       "id,,note\n1,4000000004,a\n"},
      {"an index column written without a name, chosen by the blank name an earlier version stored",
       ",mrn\n" + x + ",M1\n",
       true,
       {""},
       ",mrn\n4000000004,M1\n"},
      {"none of the chosen columns",
       "id, nhs\n1," + x + "\n",
       true,
       {"nhs"},
       "",
       "The column \"nhs\" is not in this file, so nothing of it would be decrypted; its columns are \"id\", "
       "\" nhs\". Choose the columns this file holds, or check the file and its header setting, then decrypt again."},
      {"none of the chosen columns, a first line of blanks",
       " \n1," + x + "\n",
       true,
       {"nhs", "id"},
       "",
       "None of the columns \"nhs\", \"id\" is in this file, so nothing of it would be decrypted (its first line "
       "names no column: its columns are Column1, Column2, ...). Choose the columns this file holds, or check the "
       "file and its header setting, then decrypt again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto in = files.write("shape.csv", c.input);
    const std::string out = files.path().string() + "/shape.out.csv";
    fs::remove(out);
    auto request_of = request(in, out, k);
    request_of.has_headers = c.has_headers;
    request_of.columns_to_decrypt = c.columns;
    auto r = decrypt::decrypt_csv(request_of, config(), {}, services.view);
    if (c.output.empty()) {
      EXPECT_FALSE(r.success);
      EXPECT_EQ(r.error, c.error);
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    EXPECT_TRUE(r.success) << r.message;
    EXPECT_EQ(read(out), c.output);
  }
}

// A record of one empty field is written as two quotes: an empty line would be no record at all
// to a reader, and the row would be lost.
TEST_F(CsvDecryptTest, ARecordOfOneEmptyFieldIsKept) {
  const KeyBytes k = key32(13);
  const auto in =
      files.write("single.csv", "nhs\n" + seal(k, "4000000010") + "\n\"\"\n" + seal(k, "4000000011") + "\n");
  const std::string out = files.path().string() + "/single.out.csv";
  auto r = decrypt::decrypt_csv(request(in, out, k), config(), {}, services.view);
  EXPECT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.total_rows_processed, 3u);
  EXPECT_EQ(read(out), "nhs\n4000000010\n\"\"\n4000000011\n");
}

}  // namespace
}  // namespace kv::test
