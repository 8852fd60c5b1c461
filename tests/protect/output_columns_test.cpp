/*
 * Checks how clashing output names are made unique and which field names a protected column
 * writes. Columns are built from JSON text and read through the record reader, so omitted keys
 * take that reader's defaults. The first test runs the planner through plan(), which prints the
 * changed columns and the reported renames as one string to compare. The second asks for a single
 * column's field names without planning.
 */
#include "protect/output_columns.h"

#include <gtest/gtest.h>

using namespace kv;
using namespace kv::protect;

namespace {

std::vector<records::ColumnConfig> columns(const std::string& json_array) {
  auto v = json::parse(json_array);
  EXPECT_TRUE(v) << json_array;
  auto c = rec::from_value<std::vector<records::ColumnConfig>>(*v);
  EXPECT_TRUE(c) << (c ? "" : c.error());
  return c ? *c : std::vector<records::ColumnConfig>{};
}

// The extra text is placed before the closing brace, so it has to begin with a comma.
std::string plain(const std::string& name, const std::string& extra = "") {
  return R"({"name":")" + name + R"(","should_import":true,"should_pseudonymize":false)" + extra + "}";
}
std::string hashed(const std::string& name, const std::string& pattern = "token") {
  return R"({"name":")" + name + R"(","should_import":true,"should_pseudonymize":true,"anon_pattern":")" + pattern +
         "\"}";
}

// "source>output" per column, then the renames as "from>to".
std::string plan(const std::string& json_array) {
  auto cols = columns(json_array);
  // The planner changes cols in place, so it has to run before the loop below reads the names.
  auto renames = plan_output_columns(cols);
  std::string out;
  for (const auto& c : cols) {
    // A source name that occurs more than once comes back tagged with its occurrence number
    // between NUL bytes. Bars replace them so that the expected text can be an ordinary literal,
    // which a NUL would cut short.
    std::string src = c.name;
    for (auto& ch : src)
      if (ch == '\0') ch = '|';
    out += src + ">" + c.effective_name() + " ";
  }
  for (const auto& r : renames) {
    EXPECT_EQ(r.reason, "another column already writes this name");
    out += "/" + r.from + ">" + r.to;
  }
  return out;
}

}  // namespace

TEST(OutputColumns, Plans) {
  struct Case {
    std::string cols;
    std::string expect;
  };
  // Occurrence tags depend on source names alone: an output_name of y on the first x does not stop
  // both from being tagged. Suffixes are checked against names already taken, so for x, x, x_1 the
  // second x takes x_1 and the third column moves to x_1_1. Names differing only in case do not
  // clash. A protected column is renamed at its base, giving nhs_1, and its base name also counts
  // as taken, as the last row shows.
  const Case cases[] = {
      {"[" + plain("id") + "," + plain("id") + "]", "|occ|0|id>id |occ|1|id>id_1 /id>id_1"},
      {"[" + plain("x") + "," + plain("x") + "," + plain("x") + "]",
       "|occ|0|x>x |occ|1|x>x_1 |occ|2|x>x_2 /x>x_1/x>x_2"},
      {"[" + plain("a", R"(,"output_name":"b")") + "," + plain("b") + "]", "a>b b>b_1 /b>b_1"},
      {"[" + plain("x", R"(,"output_name":"y")") + "," + plain("x") + "]", "|occ|0|x>y |occ|1|x>x "},
      {"[" + plain("x") + "," + plain("x") + "," + plain("x_1") + "]",
       "|occ|0|x>x |occ|1|x>x_1 x_1>x_1_1 /x>x_1/x_1>x_1_1"},
      {"[" + plain("only") + "]", "only>only "},
      {"[" + plain("ID") + "," + plain("id") + "]", "ID>ID id>id "},
      {"[]", ""},
      // Protected fields count as written names: no two nhs_hash headers, whichever comes first.
      {"[" + hashed("nhs", "nhs_number") + "," + plain("nhs_hash") + "]",
       "nhs>nhs nhs_hash>nhs_hash_1 /nhs_hash>nhs_hash_1"},
      {"[" + plain("nhs_hash") + "," + hashed("nhs", "nhs_number") + "]", "nhs_hash>nhs_hash nhs>nhs_1 /nhs>nhs_1"},
      {"[" + plain("nhs_valid") + "," + hashed("nhs") + "]", "nhs_valid>nhs_valid nhs>nhs "},
      {"[" + hashed("nhs") + "," + plain("nhs") + "]", "|occ|0|nhs>nhs |occ|1|nhs>nhs_1 /nhs>nhs_1"},
  };
  for (const auto& c : cases) EXPECT_EQ(plan(c.cols), c.expect) << c.cols;
}

TEST(OutputColumns, FieldNames) {
  auto fields = [](const std::string& col) {
    std::string out;
    for (const auto& f : output_field_names(columns("[" + col + "]")[0])) out += f + " ";
    return out;
  };
  // Builds a column that is anonymised but not pseudonymised. An empty pattern leaves the key out
  // altogether.
  auto anon = [](const std::string& name, const std::string& pattern, const std::string& extra = "") {
    return R"({"name":")" + name + R"(","should_import":true,"should_pseudonymize":false,"should_anonymize":true)" +
           (pattern.empty() ? "" : R"(,"anon_pattern":")" + pattern + "\"") + extra + "}";
  };
  // The pairs show that pseudonymising adds the _encrypted field. The pattern decides the rest:
  // nhs_number adds _valid, dates have no hash, and an anonymised postcode has one field.
  EXPECT_EQ(fields(hashed("nhs", "nhs_number")), "nhs_hash nhs_encrypted nhs_anonymized nhs_valid nhs_placeholder ");
  EXPECT_EQ(fields(anon("nhs", "nhs_number")), "nhs_hash nhs_anonymized nhs_valid nhs_placeholder ");
  EXPECT_EQ(fields(hashed("p", "patient_id")), "p_hash p_encrypted p_anonymized p_placeholder ");
  EXPECT_EQ(fields(anon("p", "patient_id")), "p_hash p_anonymized p_placeholder ");
  EXPECT_EQ(fields(anon("pc", "postcode")), "pc_anonymized ");
  EXPECT_EQ(fields(hashed("d", "date")), "d_anonymized d_encrypted ");
  EXPECT_EQ(fields(anon("t", "")), "t_hash t_anonymized ");
  EXPECT_EQ(fields(R"({"name":"t","should_import":true,"should_pseudonymize":true})"),
            "t_hash t_encrypted t_anonymized ");
  // An output_name replaces the source name as the stem of the fields.
  EXPECT_EQ(fields(anon("dob", "date", R"(,"output_name":"dob_year")")), "dob_year_anonymized ");
  EXPECT_EQ(fields(plain("name", R"(,"output_name":"full")")), "full ");
}
