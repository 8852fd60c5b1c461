// Request records of the page: row filters, column configurations with their cleaning steps,
// database connections and identifier placeholder settings.
#include <gtest/gtest.h>

#include "records/column_config.h"
#include "records/database_config.h"
#include "records/decode_cases.h"
#include "records/filter_config.h"
#include "records/identifier_placeholders.h"

using namespace kv;
using namespace kv::records;
using kv::test::Case;
using kv::test::decoded;
using kv::test::value_result;

namespace {

// Shared by the expected messages for operators. The names are listed in a fixed order, and a
// change to that order breaks these cases just as a renamed operator would.
const char* const kOperators =
    "one of `eq`, `neq`, `contains`, `notContains`, `gt`, `gte`, `lt`, `lte`, `in`, `notIn`, `isNull`, `isNotNull`";

// Gives the complete refusal message for one unknown operator name, for example "unknown variant
// `like`, expected one of `eq`, ...".
std::string op_error(const char* name) { return std::string("unknown variant `") + name + "`, expected " + kOperators; }

}  // namespace

TEST(RowFilterRecord, AcceptedAndRefusedForms) {
  // Named strings are needed because Case stores bare pointers: c_str() of a temporary would
  // dangle by the time the loop reads it.
  const std::string like = op_error("like");
  const std::string upper = op_error("EQ");
  // Both {} and [] decode, since a row filter has no required part. Null is accepted for `root`
  // and `period` but not for `enabled`. An enum may be written as a name or as a one-key map with
  // a null payload, and names are case sensitive, so "AND" and "EQ" are refused.
  const Case cases[] = {
      {R"({})", "ok"},
      {R"({"enabled":false})", "ok"},
      {R"([])", "ok"},
      {R"([true,null,null])", "ok"},
      {R"([null])", "invalid type: null, expected a boolean"},
      {R"({"enabled":null})", "invalid type: null, expected a boolean"},
      {R"(5)", "invalid type: integer `5`, expected struct RowFilter"},
      {R"({"root":{}})", "missing field `logic`"},
      {R"({"root":{"logic":"and","conditions":null}})", "invalid type: null, expected a sequence"},
      {R"({"root":{"logic":"AND"}})", "unknown variant `AND`, expected `and` or `or`"},
      {R"({"root":{"logic":{"or":null},"id":"g1"}})", "ok"},
      {R"({"root":{"logic":"and","conditions":[{"column":"a","operator":"like"}]}})", like.c_str()},
      {R"({"root":{"logic":"and","conditions":[{"column":"a","operator":"EQ"}]}})", upper.c_str()},
      {R"({"root":{"logic":"and","conditions":[{"column":"a","operator":{"eq":null},"id":7}]}})", "ok"},
      {R"({"root":{"logic":"and","conditions":[{}]}})", "missing field `column`"},
      {R"({"root":{"logic":"and","conditions":[{"column":"a"}]}})", "missing field `operator`"},
      {R"({"root":{"logic":"and","conditions":[{"column":"a","operator":"eq","value":5}]}})",
       "invalid type: integer `5`, expected a string"},
      {R"({"root":{"logic":"and","conditions":[{"column":"a","operator":"in","values":["x",null]}]}})",
       "invalid type: null, expected a string"},
      {R"({"root":{"logic":"and","conditions":[["a","isNull"]]}})", "ok"},
      {R"({"root":{"logic":"and","conditions":[["a"]]}})",
       "invalid length 1, expected struct FilterCondition with 4 elements"},
      // depth first: the bad operator deep inside a nested group is the reason, unchanged
      {R"({"root":{"logic":"or","groups":[{"logic":"and","groups":[{"logic":"and","conditions":[{"column":"c","operator":"like"}]}]}]}})",
       like.c_str()},
      {R"({"period":{"mode":"single"}})", "ok"},
      {R"({"period":{}})", "missing field `mode`"},
      {R"({"period":[]})", "invalid length 0, expected struct PeriodFilter with 16 elements"},
      {R"({"period":["range"]})", "ok"},
      {R"({"period":{"mode":"weekly"}})", "unknown variant `weekly`, expected one of `none`, `single`, `range`"},
      // keys in byte order: allowNull is judged before mode
      {R"({"period":{"mode":"weekly","allowNull":1}})", "invalid type: integer `1`, expected a boolean"},
      {R"({"period":{"mode":"range","expandDaily":null}})", "invalid type: null, expected a boolean"},
      {R"({"period":{"mode":"range","dayIndexName":null,"periodStart":null}})", "ok"},
  };
  // The text of each failure is compared in full, so a change of wording counts as a change of
  // behaviour here.
  for (const auto& c : cases) EXPECT_EQ(value_result<RowFilter>(c.in), c.out) << c.in;
}

TEST(RowFilterRecord, DecodedValues) {
  // The pieces join into one JSON text. It sets a field at each level, from the filter through the
  // root group to its conditions and the period, so that a value decoded into the wrong place is
  // noticed.
  auto f = decoded<RowFilter>(
      R"({"enabled":true,"root":{"logic":"or","conditions":[{"column":"age","operator":"gte","value":"18"},)"
      R"({"column":"site","operator":"notIn","values":["A","B"]}],"groups":[{"logic":"and"}]},)"
      R"("period":{"mode":"range","startColumn":"s","endColumn":"e","includeWip":true,"periodStart":"2024-04-01"}})");
  EXPECT_TRUE(f.enabled);
  // The checks that guard a dereference or an index are ASSERTs, which end the test before the
  // following lines touch an empty optional or a short vector.
  ASSERT_TRUE(f.root);
  EXPECT_EQ(f.root->logic, Logic::Or);
  ASSERT_EQ(f.root->conditions.size(), 2u);
  EXPECT_EQ(f.root->conditions[0].op, FilterOperator::Gte);
  // The comparison value stays text even when it looks like a number; a JSON number in its place
  // is refused in the cases above.
  EXPECT_EQ(f.root->conditions[0].value, "18");
  EXPECT_EQ(f.root->conditions[1].op, FilterOperator::NotIn);
  // Order is part of the expectation: the list is compared element by element.
  EXPECT_EQ(f.root->conditions[1].values, (std::vector<std::string>{"A", "B"}));
  ASSERT_EQ(f.root->groups.size(), 1u);
  // The nested group gave just its `logic`, so its condition list must come out empty rather than
  // cause an error.
  EXPECT_TRUE(f.root->groups[0].conditions.empty());
  ASSERT_TRUE(f.period);
  EXPECT_EQ(f.period->mode, PeriodMode::Range);
  EXPECT_TRUE(f.period->include_wip);
  // These two flags were not in the input and default to false, while `includeWip` was given as
  // true. Checking both sides shows that the flags are not mixed up.
  EXPECT_FALSE(f.period->allow_null);
  EXPECT_FALSE(f.period->expand_daily);
  EXPECT_EQ(f.period->period_start, "2024-04-01");
  EXPECT_FALSE(f.period->coverage_start_name);  // the substitute name is applied by the period services

  // An empty object means a filter that is switched off, with neither a root group nor a period.
  auto off = decoded<RowFilter>("{}");
  EXPECT_FALSE(off.enabled);
  EXPECT_FALSE(off.root);
  EXPECT_FALSE(off.period);
}

namespace {

// Steps in a short text form: range(start,length) tail(skip,length) strip(side,type,pattern).
std::string steps_text(const std::vector<AnonExtract>& steps) {
  // Steps are joined by single spaces in list order, so the text also checks the order of the
  // steps. An empty list gives an empty string.
  std::string out;
  // Writes "-" for an absent length, which keeps it apart from a length of 0, written as "0".
  auto opt = [](const std::optional<rec::Usize>& n) { return n ? std::to_string(n->value) : std::string("-"); };
  for (const auto& s : steps) {
    if (!out.empty()) out += ' ';
    // A step holds one alternative at a time, so at most one of the three tests matches and each
    // step adds one piece of text. A step of a new kind would add nothing here until it gets a
    // branch of its own.
    if (auto* r = std::get_if<ExtractRange>(&s.step))
      out += "range(" + std::to_string(r->start.value) + "," + opt(r->length) + ")";
    if (auto* t = std::get_if<ExtractTail>(&s.step))
      out += "tail(" + std::to_string(t->skip.value) + "," + opt(t->length) + ")";
    // Side and pattern type are written through enum_name, so the expected text uses the same
    // lower-case names as the JSON input.
    if (auto* p = std::get_if<ExtractStrip>(&s.step))
      out += "strip(" + std::string(rec::enum_name(p->side)) + "," + std::string(rec::enum_name(p->pattern_type)) +
             "," + p->pattern + ")";
  }
  return out;
}

// Decodes AnonOptions with the given JSON as its `extract` value. An empty argument leaves the key
// out altogether, which lets the cases compare an absent key with null. The parse result is used
// unchecked, so each case must be well-formed JSON.
std::string extract_result(const std::string& extract) {
  std::string text = extract.empty() ? "{}" : R"({"extract":)" + extract + "}";
  auto v = json::parse(text);
  auto r = rec::from_value<AnonOptions>(*v);
  // The brackets make an accepted empty list read "[]", which cannot be confused with an error
  // message.
  return r ? "[" + steps_text(r->extract) + "]" : r.error();
}

}  // namespace

TEST(ColumnConfigRecord, ExtractOneOrMany) {
  // Since the value may be one step or a list, a failure in both readings gives this one general
  // message, and the detailed reason, such as a missing `pattern`, is not reported.
  const char* kNoMatch = "data did not match any variant of untagged enum OneOrMany";
  // A tag may be a name or an index: 0 is range, 1 is tail and 2 is strip, so [1,2] reads as tail
  // with skip 2, and 3 matches nothing. Numbers work for `mode` alone; `side` given as 1 is
  // refused. Unknown keys such as `note` are ignored, and one bad step refuses the whole list.
  const Case cases[] = {
      {"", "[]"},
      {"null", "[]"},
      {"[]", "[]"},
      {R"({"mode":"range","start":2})", "[range(2,-)]"},
      {R"({"mode":"range","start":3,"length":null})", "[range(3,-)]"},
      {R"([{"mode":"tail","skip":1,"length":3},{"mode":"strip","side":"suffix","patternType":"mask","pattern":"AA0"}])",
       "[tail(1,3) strip(suffix,mask,AA0)]"},
      {R"({"mode":1,"skip":2})", "[tail(2,-)]"},
      {R"({"mode":2,"side":{"prefix":null},"patternType":{"literal":{}},"pattern":"nhs","note":"x"})",
       "[strip(prefix,literal,nhs)]"},
      // an array whose first element is a tag is one step, not a list
      {R"(["range",3])", "[range(3,-)]"},
      {R"(["tail",0,4])", "[tail(0,4)]"},
      {R"([1,2])", "[tail(2,-)]"},
      {R"([["range",3],["strip","prefix","mask","A0"]])", "[range(3,-) strip(prefix,mask,A0)]"},
      {R"({"mode":"strip","side":"prefix"})", kNoMatch},
      {R"({"mode":"Range","start":1})", kNoMatch},
      {R"({"mode":"RANGE","start":1})", kNoMatch},
      {R"({"mode":"strip","side":"Prefix","patternType":"literal","pattern":"x"})", kNoMatch},
      {R"({"mode":"strip","side":"left","patternType":"literal","pattern":"x"})", kNoMatch},
      {R"({"mode":"strip","side":1,"patternType":"literal","pattern":"x"})", kNoMatch},
      {R"({"mode":"range","start":-1})", kNoMatch},
      {R"({"mode":"range","start":2.5})", kNoMatch},
      {R"({"mode":3,"start":1})", kNoMatch},
      {R"({"start":1})", kNoMatch},
      {R"(["strip","prefix","literal"])", kNoMatch},
      {R"([{"mode":"range","start":1},{"mode":"bad"}])", kNoMatch},
      {R"("range")", kNoMatch},
      {R"(5)", kNoMatch},
  };
  // Accepted and refused inputs share one table because extract_result returns either the steps or
  // the message as text.
  for (const auto& c : cases) EXPECT_EQ(extract_result(c.in), c.out) << c.in;
}

TEST(ColumnConfigRecord, AcceptedAndRefusedForms) {
  // Three of the nine slots are required. `column_type` and `nullable` have defaults yet refuse
  // null, while `anon_pattern` and `output_name` accept it. AnonOptions can be empty in either
  // form and holds six slots, so its seventh element is reported as too many, with the inner
  // record's length rather than the column's.
  const Case cases[] = {
      {R"({"name":"A","should_import":true,"should_pseudonymize":false})", "ok"},
      {R"(["A",true,false])", "ok"},
      {R"(["A",true])", "invalid length 2, expected struct ColumnConfig with 9 elements"},
      {R"(["A",true,false,false,null,null,"date",true,null,"x"])",
       "invalid length 10, expected fewer elements in array"},
      {R"({"should_import":true})", "missing field `name`"},
      {R"({"name":"A","should_import":true,"should_pseudonymize":false,"column_type":null})",
       "invalid type: null, expected string or map"},
      {R"({"name":"A","should_import":true,"should_pseudonymize":false,"nullable":null})",
       "invalid type: null, expected a boolean"},
      {R"({"name":"A","should_import":true,"should_pseudonymize":false,"anon_pattern":null,"output_name":null})", "ok"},
      {R"({"name":"A","should_import":true,"should_pseudonymize":false,"anon_pattern":"NHS"})",
       "unknown variant `NHS`, expected one of `token`, `date`, `postcode`, `generic`, `nhs_number`, `patient_id`"},
      {R"({"name":"A","should_import":true,"should_pseudonymize":false,"column_type":"text"})",
       "unknown variant `text`, expected one of `string`, `integer`, `decimal`, `boolean`, `date`, `datetime`, `time`, "
       "`uuid`, `email`, `phone`, `url`"},
      {R"({"name":"A","should_import":true,"should_pseudonymize":false,"anon_options":{"keep":0}})", "ok"},
      {R"({"name":"A","should_import":true,"should_pseudonymize":false,"anon_options":{"keep":-1}})",
       "invalid value: integer `-1`, expected usize"},
      {R"({"name":"A","should_import":true,"should_pseudonymize":false,"anon_options":{"keep":2.5}})",
       "invalid type: floating point `2.5`, expected usize"},
      {R"({"name":"A","should_import":true,"should_pseudonymize":false,"anon_options":{"nullPlaceholders":"x"}})",
       "invalid type: string \"x\", expected a sequence"},
      {R"({"name":"A","should_import":true,"should_pseudonymize":false,"anon_options":[]})", "ok"},
      {R"({"name":"A","should_import":true,"should_pseudonymize":false,"anon_options":["year-month","area",2,null,[],false,1]})",
       "invalid length 7, expected fewer elements in array"},
  };
  // Messages from the nested options reach the caller unchanged, without the name of the column or
  // key they came from.
  for (const auto& c : cases) EXPECT_EQ(value_result<ColumnConfig>(c.in), c.out) << c.in;
}

TEST(ColumnConfigRecord, DefaultsValuesAndWrittenForm) {
  // The same three required values, once as an object and once as an array, must lead to the same
  // defaults.
  for (const char* in : {R"({"name":"A","should_import":true,"should_pseudonymize":false})", R"(["A",true,false])"}) {
    auto c = decoded<ColumnConfig>(in);
    EXPECT_FALSE(c.should_anonymize) << in;
    EXPECT_FALSE(c.anon_pattern);
    EXPECT_FALSE(c.anon_options);
    EXPECT_EQ(c.column_type, ColumnType::String);
    // The one flag here that defaults to true: a column may hold nulls unless the configuration
    // says otherwise.
    EXPECT_TRUE(c.nullable);
    // With no output name the column keeps its own name; the second half of the test gives one and
    // expects it to be used instead.
    EXPECT_EQ(c.effective_name(), "A");
  }
  // Uses the less usual input spellings on purpose, a map for the pattern and a single object for
  // `extract`, so that the written form below shows how they are normalised.
  auto c = decoded<ColumnConfig>(
      R"({"name":"nhs","should_import":true,"should_pseudonymize":true,"anon_pattern":{"nhs_number":null},)"
      R"("anon_options":{"nullPlaceholders":[],"applyPatternPlaceholders":false,"extract":{"mode":"range","start":3}},)"
      R"("column_type":"string","nullable":false,"output_name":"nhs_token"})");
  EXPECT_EQ(c.anon_pattern, AnonPattern::NhsNumber);
  ASSERT_TRUE(c.anon_options);
  EXPECT_EQ(c.anon_options->null_placeholders, std::vector<std::string>{});  // empty list, not absent
  // Compared with false directly, because an absent setting must not pass for one that was
  // switched off.
  EXPECT_EQ(c.anon_options->apply_pattern_placeholders, false);
  EXPECT_EQ(c.effective_name(), "nhs_token");
  // Writing fills in what the input left out: `should_anonymize` appears as false, absent options
  // appear as null, and the single extract step becomes a list of one. The keys follow the
  // record's order, which the golden text fixes.
  EXPECT_EQ(
      rec::to_json(c),
      R"({"name":"nhs","should_import":true,"should_pseudonymize":true,"should_anonymize":false,)"
      R"("anon_pattern":"nhs_number","anon_options":{"dateGranularity":null,"postcodeLevel":null,"keep":null,)"
      R"("extract":[{"mode":"range","start":3,"length":null}],"nullPlaceholders":[],"applyPatternPlaceholders":false},)"
      R"("column_type":"string","nullable":false,"output_name":"nhs_token"})");
  // the written form reads back to the same record
  EXPECT_EQ(rec::to_json(decoded<ColumnConfig>(rec::to_json(c))), rec::to_json(c));
}

TEST(DatabaseConfigRecord, AcceptedAndRefusedForms) {
  // The port must be a JSON integer from 0 to 65535: the string "1433" and 1433.0 fail on type,
  // 65536 and -1 on range. The timeout has its own limit, and 4294967296 is one past the largest
  // u32. An empty password is accepted but null is not, and `dbType` does not stand in for
  // `db_type`.
  const Case cases[] = {
      {R"({"db_type":"sqlite","host":"","port":0,"database":"/tmp/x.db","username":"","password":"","use_connection_string":false})",
       "ok"},
      {R"({"db_type":"sqlserver","host":"h","port":"1433","database":"d","username":"u","password":"p","use_connection_string":false})",
       "invalid type: string \"1433\", expected u16"},
      {R"({"db_type":"sqlserver","host":"h","port":65536,"database":"d","username":"u","password":"p","use_connection_string":false})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"db_type":"sqlserver","host":"h","port":-1,"database":"d","username":"u","password":"p","use_connection_string":false})",
       "invalid value: integer `-1`, expected u16"},
      {R"({"db_type":"sqlserver","host":"h","port":1433.0,"database":"d","username":"u","password":"p","use_connection_string":false})",
       "invalid type: floating point `1433.0`, expected u16"},
      {R"({"db_type":"sqlserver","host":"h","port":65535,"database":"d","username":"u","password":null,"use_connection_string":false})",
       "invalid type: null, expected a string"},
      {R"({"db_type":"postgresql","host":"h","port":5432,"database":"d","username":"u","password":"","use_connection_string":false,"schema":null,"connection_timeout":null})",
       "ok"},
      {R"({"db_type":"postgresql","host":"h","port":5432,"database":"d","username":"u","password":"","use_connection_string":false,"connection_timeout":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"dbType":"sqlserver","host":"h","port":1,"database":"d","username":"u","password":"p","use_connection_string":false})",
       "missing field `db_type`"},
      {R"({"db_type":"sqlserver","database":"d","username":"u","password":"p","use_connection_string":false})",
       "missing field `host`"},
      {R"({"db_type":"mysql","host":"h","port":3306,"database":"d","username":"u","password":"p"})",
       "missing field `use_connection_string`"},
      {R"(["sqlserver","h",1433,"d","u","p",null,false,null,null,30,null,null,null])", "ok"},
      {R"(["sqlserver","h",1433,"d","u","p",null,false,null,null,30,null,null,null,true])", "ok"},
      {R"(["sqlserver","h",1433,"d","u","p",null,false,null,null,30,null,null])",
       "invalid length 13, expected struct DatabaseConfig with 15 elements"},
      {R"(["sqlserver","h",1433])", "invalid length 3, expected struct DatabaseConfig with 15 elements"},
      {R"(["sqlserver","h",1433,"d","u","p",null,false,null,null,30,null,null,null,true,1])",
       "invalid length 16, expected fewer elements in array"},
      {R"(null)", "invalid type: null, expected struct DatabaseConfig"},
      {R"("sqlserver")", "invalid type: string \"sqlserver\", expected struct DatabaseConfig"},
  };
  // In positional form just the last of the 15 elements may be left out: 14 and 15 are accepted,
  // 13 is reported as too short and 16 as too long.
  for (const auto& c : cases) EXPECT_EQ(value_result<DatabaseConfig>(c.in), c.out) << c.in;

  // Gives 14 elements, counted from 0, with the timeout in slot 10 and the connection method in
  // slot 12. The null between them checks that an empty slot does not shift the ones after it.
  auto d =
      decoded<DatabaseConfig>(R"(["sqlserver","h",1433,"d","u","p",null,false,null,null,30,null,"named_pipes",null])");
  EXPECT_EQ(d.port, 1433);
  // Port and timeout are read as plain numbers; the unsigned literal avoids a signed comparison
  // warning.
  EXPECT_EQ(d.connection_timeout, 30u);
  EXPECT_EQ(d.connection_method, "named_pipes");
  EXPECT_FALSE(d.trust_server_certificate);
}

TEST(PlaceholderRecords, SettingsDefaultsAndForms) {
  // Copies of the built-in lists, so the cases state that a missing entry falls back to these
  // lists without repeating their contents. The literal contents are checked once, in the written
  // form at the end of the next test.
  const auto nhs = builtin_nhs_number_placeholders().values;
  const auto pid = builtin_patient_id_placeholders().values;
  struct SettingsCase {
    const char* in;
    std::vector<std::string> nhs_values;
    std::vector<std::string> pid_values;
    // There is a field for the patient rule alone, since no case changes the NHS number rule and
    // the loop expects it to be true throughout.
    bool pid_rule;
  };
  // The fallback applies to a whole entry, not to its parts. Without `patient_id` the built-in
  // list is used, but {"repeatedCharacterRule":false} gives an empty list, not the built-in one.
  // Values are kept exactly as given, with spaces, near duplicates and empty strings, and the
  // unknown key `NHS_NUMBER` is ignored whatever its value.
  const SettingsCase ok_cases[] = {
      {"{}", nhs, pid, true},
      {"[]", nhs, pid, true},
      {R"({"patient_id":{"values":[]}})", nhs, {}, true},
      {R"({"patient_id":{"repeatedCharacterRule":false}})", nhs, {}, false},
      {R"({"nhs_number":{"values":[" x ","x",""]},"NHS_NUMBER":5})", {" x ", "x", ""}, pid, true},
      {R"([[["1"]],[[],false]])", {"1"}, {}, false},
  };
  // Checks both entries for each input, so setting one must leave the other at its built-in
  // values.
  for (const auto& c : ok_cases) {
    auto s = decoded<IdentifierPlaceholderSettings>(c.in);
    EXPECT_EQ(s.nhs_number.values, c.nhs_values) << c.in;
    EXPECT_TRUE(s.nhs_number.repeated_character_rule) << c.in;
    EXPECT_EQ(s.patient_id.values, c.pid_values) << c.in;
    EXPECT_EQ(s.patient_id.repeated_character_rule, c.pid_rule) << c.in;
  }
  // An entry can be left out to get the built-in values, but null is refused for the entry itself
  // as well as for its list and its rule.
  const Case bad[] = {
      {R"({"nhs_number":{"repeatedCharacterRule":null}})", "invalid type: null, expected a boolean"},
      {R"({"nhs_number":null})", "invalid type: null, expected struct PatternPlaceholders"},
      {R"({"patient_id":{"values":null}})", "invalid type: null, expected a sequence"},
      {R"({"patient_id":{"values":[1]}})", "invalid type: integer `1`, expected a string"},
      {R"([{},{},{}])", "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : bad) EXPECT_EQ(value_result<IdentifierPlaceholderSettings>(c.in), c.out) << c.in;
  EXPECT_EQ(kv::test::text_result<IdentifierPlaceholderSettings>("{\n  \"nhs_number\": null\n}"),
            "invalid type: null, expected struct PatternPlaceholders at line 2 column 20");
  // The same kind of overlong array gets a different message from text than from a parsed value.
  // Reading stops after the second element, and column 10 is where the third one begins.
  EXPECT_EQ(kv::test::text_result<IdentifierPlaceholderSettings>("[{}, {}, {}]"),
            "trailing characters at line 1 column 10");
}

TEST(PlaceholderRecords, IdentifierReportFormsAndWrittenForm) {
  // Unlike the settings, the report has no optional parts: counts, placeholders and the `rule`
  // flag must all be present, in both forms. The counters are unsigned 64-bit values, so -1 is a
  // range error rather than a type error.
  const Case cases[] = {
      {R"({"counts":[],"placeholders":{"nhs_number":{"values":[],"rule":true},"patient_id":{"values":[],"rule":true}}})",
       "ok"},
      {R"({"counts":[{"column":"c","pattern":"nhs_number","valid":1,"invalid":-1,"placeholder":0,"blank":0}],"placeholders":[[[],true],[[],true]]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"counts":[["c","nhs_number",1,2,3]],"placeholders":[[[],true],[[],true]]})",
       "invalid length 5, expected struct IdentifierColumnCounts with 6 elements"},
      {R"([[]])", "invalid length 1, expected struct IdentifierReport with 2 elements"},
      {R"({"counts":[],"placeholders":[[[],true]]})",
       "invalid length 1, expected struct CompiledIdentifierPlaceholders with 2 elements"},
      {R"({"counts":[],"placeholders":[[[]],[[],true]]})",
       "invalid length 1, expected struct CompiledPlaceholders with 2 elements"},
      {R"({"counts":[]})", "missing field `placeholders`"},
      {R"(true)", "invalid type: boolean `true`, expected struct IdentifierReport"},
  };
  // The length messages name the innermost record that came up short, so the three levels of
  // placeholders can be told apart.
  for (const auto& c : cases) EXPECT_EQ(value_result<IdentifierReport>(c.in), c.out) << c.in;

  IdentifierReport r;
  // The values are all different or tied to a position, in the order column, pattern, valid,
  // invalid, placeholder, blank, so two swapped counters would change the written text.
  r.counts.push_back({"nhs", "nhs_number", 10, 2, 1, 0});
  // The patient entry is left untouched, so the golden text also shows its initial state: no
  // values and a rule of false, where the settings record starts with true.
  r.placeholders.nhs_number = {{"0000000000"}, true};
  const char* golden =
      R"({"counts":[{"column":"nhs","pattern":"nhs_number","valid":10,"invalid":2,"placeholder":1,"blank":0}],)"
      R"("placeholders":{"nhs_number":{"values":["0000000000"],"rule":true},"patient_id":{"values":[],"rule":false}}})";
  // Fixes the exact text, including key order and the absence of spaces, since the comparison is
  // made on strings.
  EXPECT_EQ(rec::to_json(r), golden);
  // Reading the golden text and writing it again must give the same text, which shows that nothing
  // is lost or renamed in either direction.
  EXPECT_EQ(rec::to_json(decoded<IdentifierReport>(golden)), golden);
  // Default-built settings write out the full built-in lists and not an empty object. A change to
  // either list therefore has to be made here as well.
  EXPECT_EQ(
      rec::to_json(IdentifierPlaceholderSettings{}),
      R"({"nhs_number":{"values":["0000000000","9999999999"],"repeatedCharacterRule":true},)"
      R"("patient_id":{"values":["NULL","NONE","N/A","NA","UNKNOWN","NOT KNOWN","NOTKNOWN","-","0"],"repeatedCharacterRule":true}})");
}
