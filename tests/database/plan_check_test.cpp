// The check of PostgreSQL's own reading of a custom query, from tables of plans as EXPLAIN
// (VERBOSE, FORMAT JSON) writes them and of catalogues of a user's functions and operators: every
// expression of every plan node is read again, each call and operator held to the allow-lists as
// the server resolved it, and the names a user's object shares must be written through pg_catalog.
#include <gtest/gtest.h>

#include "database/postgres/postgres_plan_check.h"

using namespace kv::database;

namespace {

// A plan whose one node of `type` (on `relation`, if any) holds `members` (JSON member text).
std::string plan(const std::string& type, const std::string& members, const std::string& relation = "") {
  const std::string on = relation.empty() ? ""
                                          : R"j("Relation Name": ")j" + relation +
                                                R"j(", "Schema": "public", "Alias": ")j" + relation + R"j(", )j";
  return R"j([{"Plan": {"Node Type": "Limit", "Parallel Aware": false, "Startup Cost": 0.00, "Plan Rows": 1, "Output": ["x"], "Plans": [)j"
         R"j({"Node Type": ")j" +
         type + R"j(", "Parent Relationship": "Outer", )j" + on + members + "}]}}]";
}

std::string checked(const std::string& plan_json, const std::string& query, const PostgresShadows& shadows = {}) {
  auto r = check_postgres_plan(plan_json, query, shadows);
  return r ? "" : r.error();
}

}  // namespace

// Every member of a node that holds an expression is read, in the forms EXPLAIN writes that are
// not SQL (sub-plans by number, a window function's "OVER (?)", partial aggregates, sort keys with
// USING); a hidden call names how the query wrote it and says what to write instead.
TEST(PostgresPlanCheck, EveryExpressionOfThePlanIsRead) {
  const std::string column_notation =
      "Custom query may not call pg_read_file: PostgreSQL reads text.pg_read_file (line 1, column 8) as a call of "
      "pg_read_file, and it reads or "
      "writes files on the database server; name the column of the table, or call the function by its name if it is on "
      "the list.";
  struct Case {
    std::string plan, query, expected;
  } cases[] = {
      // The forms of this program's reading of calls the tree does not show as calls.
      {plan("Result", R"j("Output": ["pg_read_file('/etc/hostname'::text)"])j"),
       "SELECT text.pg_read_file FROM CAST('/etc/hostname' AS text)", column_notation},
      {plan("Result", R"j("Output": ["pg_typeof('(1)'::record)"])j"), "SELECT s.pg_typeof FROM (SELECT 1 AS a) s",
       "Custom query may not call pg_typeof: PostgreSQL reads s.pg_typeof (line 1, column 8) as a call of pg_typeof, "
       "and a custom query may call "
       "only built-in aggregate, window, mathematical, string, date and time, conditional, conversion and JSON "
       "functions, by their plain names; "
       "name the column of the table, or call the function by its name if it is on the list."},
      {plan("ProjectSet", R"j("Output": ["ts_stat('SELECT 1'::text)"])j"),
       "SELECT text.ts_stat FROM CAST('SELECT 1' AS text)",
       "Custom query may not call ts_stat: PostgreSQL reads text.ts_stat (line 1, column 8) as a call of ts_stat, and "
       "it runs a text as SQL; name "
       "the column of the table, or call the function by its name if it is on the list."},
      // A call the query does not write: a view or a policy of what it reads; where it stands.
      {plan("Seq Scan", R"j("Output": ["t.id"], "Filter": "(t.owner = current_setting('app.user'::text))")j", "t"),
       "SELECT id FROM v",
       "Custom query may not call current_setting: PostgreSQL's plan of it calls current_setting in the filter of the "
       "plan's Seq Scan on public.t, "
       "which the query does not write as a call (a view or a row security policy of what it reads may call it), and a "
       "custom query may call only "
       "built-in aggregate, window, mathematical, string, date and time, conditional, conversion and JSON functions, "
       "by their plain names; read "
       "the tables themselves, or call a function on the list by its name."},
      {plan("Result", R"j("Output": ["app.secret(1)"])j"), "SELECT * FROM v",
       "Custom query may not call app.secret: PostgreSQL's plan of it calls app.secret in the output of the plan's "
       "Result, a function of schema "
       "app that the query does not call by that name (a view or a row security policy of what it reads calls it); "
       "read the tables themselves, "
       "or call a function on the list by its plain name."},
      // Names are names, never read as expressions (an alias may hold anything).
      {plan(
           "Function Scan",
           R"j("Function Name": "generate_series", "Schema": "pg_catalog", "Alias": "pg_read_file('x')) (", "Output": ["g.g"], "Function Call": "generate_series(1, 5)")j"),
       "SELECT * FROM v", ""},
      {plan(
           "Function Scan",
           R"j("Function Name": "generate_series", "Alias": "g", "Output": ["g.g"], "Function Call": "generate_series(1, 5), pg_ls_dir('/'::text)")j"),
       "SELECT * FROM v",
       "Custom query may not call pg_ls_dir: PostgreSQL's plan of it calls pg_ls_dir in the function call of the "
       "plan's Function Scan of "
       "generate_series, which the query does not write as a call (a view or a row security policy of what it reads "
       "may call it), and it reads or "
       "writes files on the database server; read the tables themselves, or call a function on the list by its name."},
      // Every member that holds expressions, in the shapes EXPLAIN gives them.
      {plan(
           "WindowAgg",
           R"j("Output": ["t.id", "(row_number() OVER (?))", "sum(t.id) OVER (?)"], "Run Condition": "(row_number() OVER (?) <= 3)")j",
           "t"),
       "SELECT 1", ""},
      {plan(
           "Aggregate",
           R"j("Strategy": "Plain", "Partial Mode": "Partial", "Output": ["PARTIAL sum(t.id)", "(PARTIAL count(*))"])j"),
       "SELECT 1", ""},
      {plan(
           "Seq Scan",
           R"j("Output": ["t.id", "((SubPlan 2))", "$1"], "Filter": "((NOT (hashed SubPlan 3)) OR (t.id = ANY ($3)) OR (alternatives: SubPlan 1 or hashed SubPlan 2))")j",
           "t"),
       "SELECT 1", ""},
      {plan(
           "Sort",
           R"j("Output": ["t.name"], "Sort Key": ["t.name USING ~<~", "t.id DESC NULLS LAST", "t.d COLLATE \"C\""], "Presorted Key": ["t.name"])j"),
       "SELECT 1", ""},
      {plan(
           "Index Scan",
           R"j("Index Name": "t_name", "Output": ["t.name"], "Index Cond": "((t.name ~>=~ 'ab'::text) AND (t.name ~<~ 'ac'::text))", "Filter": "(t.name ~~ 'ab%'::text)")j",
           "t"),
       "SELECT 1", ""},
      {plan(
           "Aggregate",
           R"j("Output": ["t.d", "count(*)"], "Grouping Sets": [{"Hash Keys": [["t.d"]], "Group Keys": [["t.d"], []]}])j"),
       "SELECT 1", ""},
      {plan(
           "Sample Scan",
           R"j("Output": ["t.id"], "Sampling Method": "bernoulli", "Sampling Parameters": ["'10'::real"], "Repeatable Seed": "'1'::double precision")j",
           "t"),
       "SELECT 1", ""},
      {plan(
           "Hash Join",
           R"j("Join Type": "Inner", "Output": ["(t.j ->> 'a'::text)", "EXTRACT(year FROM t.d)", "SUBSTRING(t.name FROM 1 FOR 2)", "TRIM(BOTH FROM t.name)", "POSITION(('a'::text) IN (t.name))", "(t.d AT TIME ZONE 'UTC'::text)", "NULLIF(t.id, 3)", "(t.id IS DISTINCT FROM 4)", "COALESCE(t.name, ''::text)", "CURRENT_DATE", "CASE WHEN ((t.id >= 1) AND (t.id <= 5)) THEN 'x'::text ELSE NULL::text END"], "Hash Cond": "(t.id = s.id)", "Join Filter": "(t.j @> '{\"a\": 1}'::jsonb)")j"),
       "SELECT 1", ""},
      // Texts and quoted names are left as they are, whatever they hold.
      {plan("Result", R"j("Output": ["'(SubPlan 1) OVER (?) PARTIAL pg_read_file(1)'::text", "t.\"SubPlan 2\""])j"),
       "SELECT 1", ""},
      // Operators as the server resolved them: a schema's own, or outside the lists.
      {plan("Result", R"j("Output": ["(1 OPERATOR(public.###) 2)"])j"), "SELECT * FROM v",
       "Custom query may not use the operator OPERATOR(public.###): PostgreSQL's plan of it uses OPERATOR(public.###) "
       "in the output of the plan's "
       "Result, and a custom query may use only the built-in operators of comparison, arithmetic, text, pattern "
       "matching, bits, arrays and JSON, "
       "by their symbols or as OPERATOR(pg_catalog.…); compare with a built-in operator, or read the tables themselves "
       "if a view or a row "
       "security policy of what the query reads uses it."},
      {plan("Result", R"j("Output": ["(1 OPERATOR(pg_catalog.+) 2)", "(t.a <-> t.b)"])j"), "SELECT * FROM v",
       "Custom query may not use the operator <->: PostgreSQL's plan of it uses <-> in the output of the plan's "
       "Result, and a custom query may use "
       "only the built-in operators of comparison, arithmetic, text, pattern matching, bits, arrays and JSON, by their "
       "symbols or as "
       "OPERATOR(pg_catalog.…); compare with a built-in operator, or read the tables themselves if a view or a row "
       "security policy of what the "
       "query reads uses it."},
      // An expression the parser cannot read refuses the query: what it calls cannot be told.
      {plan("Result", R"j("Output": ["t.id", "pg_read_file(('/'::text) <<< >>>"])j"), "SELECT 1",
       "Custom query cannot be run: PostgreSQL plans it with an expression this program cannot read (in the output of "
       "the plan's Result: pg_read_file(('/'::text) <<< >>>), so what it calls cannot be checked; write that part of "
       "the query another way."},
      // Only the steps and members the check knows are read: another step (a custom scan of an
      // extension, a step that locks rows) or a member that holds text is refused, whatever it holds.
      {plan("Custom Scan", R"j("Custom Plan Provider": "x", "Output": ["t.id"])j"), "SELECT 1",
       "Custom query cannot be run: PostgreSQL plans it with a step this program does not read (Custom Scan), so what "
       "it evaluates cannot be checked; write the query another way."},
      {plan("LockRows", R"j("Output": ["t.id"])j"), "SELECT 1",
       "Custom query cannot be run: PostgreSQL plans it with a step this program does not read (LockRows), so what it "
       "evaluates cannot be checked; write the query another way."},
      {plan("Seq Scan", R"j("Output": ["t.id"], "Strange Member": "1")j", "t"), "SELECT 1",
       "Custom query cannot be run: PostgreSQL's plan of it holds the member \"Strange Member\" in the plan's Seq Scan "
       "on public.t, which this program does not read, so what it evaluates cannot be checked; write the query "
       "another way."},
      {plan("Result", R"j("Output": ["1"], "Strange Group": {"Inner": ["lower('a')"]})j"), "SELECT 1",
       "Custom query cannot be run: PostgreSQL's plan of it holds the member \"Inner\" in the plan's Result, which "
       "this program does not read, so what it evaluates cannot be checked; write the query another way."},
      // Members without text (costs, counts, flags) hold nothing to read; nor does the JIT summary.
      {R"j([{"Plan": {"Node Type": "Append", "Subplans Removed": 2, "Parallel Aware": false, "Plans": []}, "JIT": {"Functions": 3, "Options": {"Inlining": false}}, "Query Identifier": 12}])j",
       "SELECT 1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(checked(c.plan, c.query), c.expected) << c.plan;
}

// A refusal deep in a plan of many levels is found (the walk keeps no recursion of its own), and
// it names the innermost step that reads a relation, whatever wraps it.
TEST(PostgresPlanCheck, DeepPlans) {
  std::string deep =
      R"j({"Node Type": "Seq Scan", "Relation Name": "t", "Schema": "public", "Output": ["t.id"], "Filter": "(t.id = pg_backend_pid())"})j";
  for (int i = 0; i < 400; ++i)
    deep = R"j({"Node Type": "Subquery Scan", "Output": ["s.id"], "Plans": [)j" + deep + "]}";
  EXPECT_EQ(checked(R"j([{"Plan": )j" + deep + "}]", "SELECT * FROM v"),
            "Custom query may not call pg_backend_pid: PostgreSQL's plan of it calls pg_backend_pid in the filter of "
            "the plan's Seq Scan on public.t, "
            "which the query does not write as a call (a view or a row security policy of what it reads may call it), "
            "and a custom query may call "
            "only built-in aggregate, window, mathematical, string, date and time, conditional, conversion and JSON "
            "functions, by their plain names; "
            "read the tables themselves, or call a function on the list by its name.");
}

// A user's function or operator that shares a name the lists allow: every use of that name must be
// written through pg_catalog, before the plan is asked (planning would run a function declared
// immutable) and in the plan (a view's call shows the plain name).
TEST(PostgresPlanCheck, NamesAUsersObjectShares) {
  const PostgresShadows shadows{{{"upper", "public"}, {"patient_age", "public"}},
                                {{"+", "public"}, {">=", "app"}, {"=", "app"}}};
  struct Case {
    std::string query, expected;
  } cases[] = {
      {"SELECT upper(name) FROM t",
       "Custom query may not call upper (line 1, column 8) by its plain name: schema public also holds a function "
       "upper, which PostgreSQL may call "
       "instead; write pg_catalog.upper(…)."},
      {"SELECT pg_catalog.upper(name), lower(name) FROM t", ""},
      {"SELECT int4.upper FROM CAST(5 AS int)",
       "Custom query may not use int4.upper (line 1, column 8): schema public holds a function upper, and PostgreSQL "
       "reads int4.upper as a call of "
       "it where int4 has no column of that name; name the column without its table (upper), or call the function by "
       "its name if it is on the "
       "list (pg_catalog.upper(…))."},
      {"SELECT p.patient_age FROM patients p",
       "Custom query may not use p.patient_age (line 1, column 8): schema public holds a function patient_age, and "
       "PostgreSQL reads p.patient_age "
       "as a call of it where p has no column of that name; name the column without its table (patient_age), or call "
       "the function by its name if "
       "it is on the list (pg_catalog.patient_age(…))."},
      {"SELECT 1 + 2",
       "Custom query may not use the operator + (line 1, column 10) by its plain symbol: schema public also holds an "
       "operator +, which PostgreSQL "
       "may use instead; write OPERATOR(pg_catalog.+)."},
      {"SELECT 1 OPERATOR(pg_catalog.+) 2, 3 - 1", ""},
      {"SELECT a FROM t WHERE a BETWEEN 1 AND 2",
       "Custom query may not use BETWEEN (line 1, column 25): it compares with the operator >=, and schema app also "
       "holds an operator >=, which "
       "PostgreSQL may use instead; write the comparison with OPERATOR(pg_catalog.>=)."},
      {"SELECT CASE a WHEN 1 THEN 'x' END FROM t",
       "Custom query may not use CASE … WHEN (line 1, column 8): it compares with the operator =, and schema app also "
       "holds an operator =, which "
       "PostgreSQL may use instead; write the comparison with OPERATOR(pg_catalog.=)."},
      {"SELECT a FROM t JOIN s USING (id)",
       "Custom query may not use JOIN … USING: it compares with the operator =, and schema app also holds an operator "
       "=, which PostgreSQL may use "
       "instead; write the comparison with OPERATOR(pg_catalog.=)."},
      {"SELECT a FROM t WHERE a IN (1, 2)",
       "Custom query may not use IN (…) (line 1, column 25): it compares with the operator =, and schema app also "
       "holds an operator =, which "
       "PostgreSQL may use instead; write the comparison with OPERATOR(pg_catalog.=)."},
      {"SELECT a FROM t WHERE a OPERATOR(pg_catalog.=) ANY (ARRAY[1, 2])", ""},
  };
  for (const auto& c : cases) {
    auto r = check_postgres_shadows(c.query, shadows);
    EXPECT_EQ(r ? "" : r.error(), c.expected) << c.query;
  }
  // In the plan: the plain name passes only where the query itself calls it through pg_catalog.
  const std::string calls_upper = plan("Result", R"j("Output": ["upper('a'::text)"])j");
  EXPECT_EQ(checked(calls_upper, "SELECT pg_catalog.upper('a')", shadows), "");
  EXPECT_EQ(checked(calls_upper, "SELECT * FROM v", shadows),
            "Custom query may not call upper: PostgreSQL's plan of it calls upper in the output of the plan's Result, "
            "and schema public also holds a "
            "function upper, which the call may reach instead; write the call as pg_catalog.upper(…) (if a view or a "
            "row security policy of what the "
            "query reads calls it, read the tables themselves).");
  const std::string adds = plan("Result", R"j("Output": ["(1 + 2)"])j");
  EXPECT_EQ(checked(adds, "SELECT 1 OPERATOR(pg_catalog.+) 2", shadows), "");
  EXPECT_EQ(checked(adds, "SELECT * FROM v", shadows),
            "Custom query may not use the operator +: PostgreSQL's plan of it uses + in the output of the plan's "
            "Result, and schema public also holds "
            "an operator +, which it may reach instead; write it as OPERATOR(pg_catalog.+).");
  EXPECT_EQ(checked(plan("Result", R"j("Output": ["(1 OPERATOR(pg_catalog.+) 2)"])j"), "SELECT * FROM v", shadows), "");
}
