// The check of a user's own query before anything of it is sent. The query is read by a lexer of
// its dialect (query_lexer.h) exactly as the dialect's servers read it, or refused where two
// readings could differ; its words are then held to the dialect's tables (query_dialect.h): one
// statement starting with SELECT or WITH (after any opening parentheses), parentheses balanced so
// that it stays inside the statement it is wrapped in, no word that can start another statement
// where the query's own syntax does not put it, no clause that writes or locks, no refused
// function, and a grammar word before '(' only where the grammar puts it. PostgreSQL queries are
// read by PostgreSQL's own parser as well.
#include <optional>
#include <vector>

#include "core/text.h"
#include "core/utf8.h"
#include "database/engine_operations.h"
#include "database/query_dialect.h"
#include "database/query_lexer.h"
#include "database/sql_text.h"

namespace kv::database {

namespace {

// Parentheses nested deeper than this are refused: no query needs them, and the parsers that read
// the query after this check have bounds of their own.
constexpr std::size_t kMaxParenthesisDepth = 200;

bool is_terminator(const QueryToken& t) { return t.kind == QueryToken::Kind::Sign && t.upper == ";"; }

// The number of tokens of the statement: those before its first ';'.
std::size_t statement_end(const std::vector<QueryToken>& tokens) {
  std::size_t n = 0;
  while (n < tokens.size() && !is_terminator(tokens[n])) ++n;
  return n;
}

// `q` without the White_Space at its end.
std::string_view trim_end(std::string_view q) {
  std::size_t end = q.size();
  while (end > 0) {
    const std::size_t start = utf8::previous_start(q, end);
    std::size_t i = start;
    if (!text::is_white_space(utf8::next(q, i)) || i != end) break;
    end = start;
  }
  return q.substr(0, end);
}

// Whether the query holds nothing but white space and one run of ';'.
bool blank(std::string_view q) {
  q = trim_end(q);
  while (!q.empty() && q.back() == ';') q.remove_suffix(1);
  return text::trim(q).empty();
}

class TokenCheck {
 public:
  // `whole`: the tokens run to the end of the query (else up to a place the lexer refused).
  TokenCheck(std::string_view query, const QueryDialect& d, const std::vector<QueryToken>& tokens, bool whole)
      : q_(query), d_(d), t_(tokens), whole_(whole) {}

  std::expected<void, std::string> run() {
    if (!whole_ && t_.empty()) return {};
    if (whole_ && statement_end(t_) == 0)
      return fail(one_run_of_terminators(0) ? "Custom query is empty."
                                            : "Custom query must be a single statement: a ';' may only end it.");
    // A query may open with parentheses: (SELECT … ORDER BY … LIMIT n) UNION ALL (SELECT …).
    std::size_t first = 0;
    while (first < t_.size() && t_[first].kind == QueryToken::Kind::Sign && t_[first].upper == "(") ++first;
    if (first == t_.size() || t_[first].kind != QueryToken::Kind::Word ||
        (t_[first].upper != "SELECT" && t_[first].upper != "WITH" && !listed(d_.more_query_starts, t_[first].upper))) {
      const QueryToken* named = first < t_.size() ? &t_[first] : t_.empty() ? nullptr : &t_[0];
      const std::size_t at = named ? named->begin : 0;
      const std::size_t n =
          named ? std::max<std::size_t>(
                      1, named->kind == QueryToken::Kind::Word ? named->end - at : utf8::sequence(q_, at))
                : 0;
      return fail("Custom query must start with " + std::string(d_.query_starts) + ", not " +
                  std::string(q_.substr(at, n)) + " (" + query_position(q_, at) + ").");
    }
    std::vector<std::size_t> open;
    for (k_ = 0; k_ < t_.size(); ++k_) {
      const QueryToken& t = t_[k_];
      if (is_terminator(t)) {
        if (!one_run_of_terminators(k_)) return fail("Custom query must be a single statement: a ';' may only end it.");
        break;
      }
      if (t.kind == QueryToken::Kind::Sign && t.upper == "(") {
        open.push_back(t.begin);
        if (open.size() > kMaxParenthesisDepth)
          return fail("Custom query nests parentheses deeper than " + std::to_string(kMaxParenthesisDepth) +
                      " levels at " + query_position(q_, t.begin) + ".");
      } else if (t.kind == QueryToken::Kind::Sign && t.upper == ")") {
        if (open.empty())
          return fail("Custom query has a ')' without a matching '(' at " + query_position(q_, t.begin) + ".");
        open.pop_back();
      } else if (t.kind == QueryToken::Kind::Word) {
        if (auto w = word(t); !w) return w;
      }
      if (t.kind == QueryToken::Kind::Word || t.kind == QueryToken::Kind::Name)
        if (auto f = function(t); !f) return f;
    }
    if (whole_ && !open.empty())
      return fail("Custom query has a '(' at " + query_position(q_, open.back()) + " that is never closed.");
    return {};
  }

 private:
  static std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }
  std::string_view as_written(const QueryToken& t) const { return q_.substr(t.begin, t.end - t.begin); }
  // Whether the tokens from `k` on are one run of ';', each right after the one before.
  bool one_run_of_terminators(std::size_t k) const {
    for (std::size_t j = k; j < t_.size(); ++j)
      if (!is_terminator(t_[j]) || (j > k && t_[j].begin != t_[j - 1].end)) return false;
    return true;
  }
  const QueryToken* neighbour(std::ptrdiff_t step) const {
    const std::ptrdiff_t j = static_cast<std::ptrdiff_t>(k_) + step;
    return j < 0 || j >= static_cast<std::ptrdiff_t>(t_.size()) ? nullptr : &t_[static_cast<std::size_t>(j)];
  }
  bool next_is(std::span<const std::string_view> words, std::ptrdiff_t step) const {
    const QueryToken* n = neighbour(step);
    return n && (n->kind == QueryToken::Kind::Word || n->kind == QueryToken::Kind::Sign) && listed(words, n->upper);
  }

  std::unexpected<std::string> refused_word(const QueryToken& t, std::string_view reason) const {
    return fail("Custom query must only read data: " + std::string(as_written(t)) + " (" + query_position(q_, t.begin) +
                ") " + std::string(reason) + "; a column of that name can be written quoted.");
  }

  // Whether a statement word stands where the query's own syntax puts it.
  bool kept(const QueryToken& t) {
    for (const auto& k : d_.kept_words) {
      if (k.word != t.upper) continue;
      switch (k.where) {
        case KeptWord::Where::Anywhere:
          return true;
        case KeptWord::Where::Before:
          return next_is(k.next_to, 1);
        case KeptWord::Where::After:
          return next_is(k.next_to, -1);
        case KeptWord::Where::ClosingCase:
          return open_cases_ > 0;
        case KeptWord::Where::Name:
          return !statement_place() || !continues_statement();
        case KeptWord::Where::NotBefore:
          return !next_is(k.next_to, 1);
      }
    }
    return false;
  }

  std::expected<void, std::string> word(const QueryToken& t) {
    if (auto p = phrase(t); !p) return p;
    if (t.upper == "CASE") ++open_cases_;
    if (const WordGroup* g = group_of(d_.statement_words, t.upper); g && !kept(t)) return refused_word(t, g->reason);
    if (t.upper == "END" && open_cases_ > 0) --open_cases_;
    if (const WordGroup* g = group_of(d_.clause_words, t.upper)) return refused_word(t, g->reason);
    return {};
  }

  // Words refused one after the other, named together.
  std::expected<void, std::string> phrase(const QueryToken& t) const {
    for (const auto& p : d_.phrases) {
      std::size_t n = 0;
      for (const QueryToken* w = &t;
           n < p.words.size() && w && w->kind == QueryToken::Kind::Word && w->upper == p.words[n];)
        w = neighbour(static_cast<std::ptrdiff_t>(++n));
      if (n != p.words.size()) continue;
      const std::string words = text::join(p.words, " ", [](std::string_view w) { return w; });
      return fail("Custom query must only read data: " + words + " (" + query_position(q_, t.begin) + ") " +
                  std::string(p.reason) + ".");
    }
    return {};
  }

  // Whether the current token stands where a statement can start inside the query: right after '('
  // or ')'.
  bool statement_place() const {
    const QueryToken* before = neighbour(-1);
    return !before || (before->kind == QueryToken::Kind::Sign && (before->upper == "(" || before->upper == ")"));
  }
  // Whether what follows the current token could go on with a statement it starts: a word, a
  // quoted name or '('.
  bool continues_statement() const {
    const QueryToken* after = neighbour(1);
    return after && (after->kind == QueryToken::Kind::Word || after->kind == QueryToken::Kind::Name ||
                     (after->kind == QueryToken::Kind::Sign && after->upper == "("));
  }

  // Whether a grammar word before '(' stands where the grammar puts it.
  bool placed(const PlacedCall& p) const {
    switch (p.where) {
      case PlacedCall::Where::Table:
        return places_[k_];
      case PlacedCall::Where::AfterMatch:
        return sign_at(-1, ")") && word_before_parenthesis_closed_at(k_ - 1, "MATCH");
      case PlacedCall::Where::AfterLikeText: {
        const QueryToken* text = neighbour(-1);
        return text && text->kind == QueryToken::Kind::Text && word_at(-2, "LIKE");
      }
      case PlacedCall::Where::AfterSystemTimeAs:
        return word_at(-1, "AS") && word_at(-2, "SYSTEM_TIME") && word_at(-3, "FOR");
    }
    return false;
  }
  // Whether the '(' that the ')' at `close` closes comes right after the word `word`.
  bool word_before_parenthesis_closed_at(std::size_t close, std::string_view word) const {
    std::size_t depth = 0;
    for (std::size_t j = close + 1; j-- > 0;) {
      if (t_[j].kind != QueryToken::Kind::Sign) continue;
      if (t_[j].upper == ")") {
        ++depth;
      } else if (t_[j].upper == "(" && --depth == 0) {
        return j > 0 && t_[j - 1].kind == QueryToken::Kind::Word && t_[j - 1].upper == word;
      }
    }
    return false;
  }
  const PlacedCall* placed_call(const QueryToken& t) const {
    if (t.kind != QueryToken::Kind::Word) return nullptr;
    for (const auto& p : d_.placed_calls)
      if (p.word == t.upper) return &p;
    return nullptr;
  }

  // A bare or quoted name called as a function: refused unless it is on the dialect's allow-list
  // and called by its plain name. A word before '(' that calls nothing (a clause, an operator, a
  // type's length, the column names of an alias or of a common table expression) passes.
  std::expected<void, std::string> function(const QueryToken& t) const {
    if (!sign_at(1, "(")) return {};
    if (const WordGroup* g = group_of(d_.functions, t.upper))
      return fail("Custom query may not call " + std::string(as_written(t)) + " (" + query_position(q_, t.begin) +
                  "): it " + std::string(g->reason) + "; " + std::string(kRefusedFunctionAdvice) + ".");
    if (d_.calls_read_by_parser) return {};
    if (sign_at(-1, ".") || sign_at(-1, "::")) {
      const QueryToken* qualifier = neighbour(-2);
      const std::size_t from = qualifier ? qualifier->begin : t.begin;
      return fail("Custom query may not call " + std::string(q_.substr(from, t.end - from)) + " (" +
                  query_position(q_, from) + "): " + std::string(kAllowedFunctionsWording) + ".");
    }
    if (const PlacedCall* p = placed_call(t)) {
      // Elsewhere the server calls the database's function of that name.
      if (placed(*p)) return {};
    } else {
      if (t.kind == QueryToken::Kind::Word && listed(d_.call_syntax, t.upper)) return {};
      if (const QueryToken* before = neighbour(-1); t.kind == QueryToken::Kind::Word && before &&
                                                    before->kind == QueryToken::Kind::Text &&
                                                    listed(d_.call_syntax_after_text, t.upper))
        return {};
    }
    if (word_at(-1, "AS") || names_columns()) return {};
    if (group_of(d_.allowed_functions, t.upper) && (t.kind == QueryToken::Kind::Word || !d_.quoted_calls_refused))
      return {};
    return fail("Custom query may not call " + std::string(as_written(t)) + " (" + query_position(q_, t.begin) +
                "): " + std::string(kAllowedFunctionsWording) + ".");
  }

  bool sign_at(std::ptrdiff_t step, std::string_view sign) const {
    const QueryToken* n = neighbour(step);
    return n && n->kind == QueryToken::Kind::Sign && n->upper == sign;
  }
  bool word_at(std::ptrdiff_t step, std::string_view word) const {
    const QueryToken* n = neighbour(step);
    return n && n->kind == QueryToken::Kind::Word && n->upper == word;
  }

  // The name of a common table expression with its column names: `WITH x (a, b) AS (…)`, also
  // after RECURSIVE or ',' (a call is never followed by AS and a parenthesis or MATERIALIZED).
  bool names_columns() const {
    if (!word_at(-1, "WITH") && !word_at(-1, "RECURSIVE") && !sign_at(-1, ",")) return false;
    std::size_t depth = 0, j = k_ + 1;
    for (; j < t_.size(); ++j) {
      if (t_[j].kind != QueryToken::Kind::Sign) continue;
      if (t_[j].upper == "(")
        ++depth;
      else if (t_[j].upper == ")" && --depth == 0)
        break;
    }
    const auto step = static_cast<std::ptrdiff_t>(j - k_);
    return word_at(step + 1, "AS") &&
           (sign_at(step + 2, "(") || word_at(step + 2, "MATERIALIZED") || word_at(step + 2, "NOT"));
  }

  std::string_view q_;
  const QueryDialect& d_;
  const std::vector<QueryToken>& t_;
  bool whole_;
  std::size_t k_ = 0;
  std::size_t open_cases_ = 0;
  // Whether each token stands in a table's place.
  std::vector<bool> places_ = table_places(t_, d_.table_words);
};

}  // namespace

const WordGroup* group_of(std::span<const WordGroup> groups, std::string_view word) {
  for (const auto& g : groups)
    for (std::string_view w : g.words)
      if (w.ends_with('*') ? word.starts_with(w.substr(0, w.size() - 1)) : w == word) return &g;
  return nullptr;
}

bool listed(std::span<const std::string_view> words, std::string_view word) {
  for (std::string_view w : words)
    if (w == word) return true;
  return false;
}

std::expected<void, std::string> validate_custom_query(std::string_view query, std::string_view db_type) {
  if (blank(query)) return std::unexpected(std::string("Custom query is empty."));
  if (const std::size_t nul = query.find('\0'); nul != std::string_view::npos)
    return std::unexpected("Custom query contains a NUL character at " + query_position(query, nul) + ".");
  if (!utf8::valid(query)) {
    std::size_t bad = 0;
    while (bad < query.size()) {
      const std::size_t n = utf8::sequence(query, bad);
      if (n == 0) break;
      bad += n;
    }
    return std::unexpected("Custom query is not UTF-8 text at " + query_position(query, bad) + ".");
  }
  // Everything that is sent is read, the blanks and semicolons around the statement included.
  const auto found = engine_of(db_type);
  if (!found) return std::unexpected(found.error());
  const EngineOperations& engine = engine_operations(*found);
  const QueryDialect& dialect = *engine.queries;
  const LexedQuery lexed = lex_custom_query(query, dialect);
  if (auto checked = TokenCheck(query, dialect, lexed.tokens, !lexed.refusal).run(); !checked) return checked;
  if (lexed.refusal) return std::unexpected(*lexed.refusal);
  if (engine.parse_check) return engine.parse_check(query);
  return {};
}

std::string_view custom_query_statement(std::string_view query, std::string_view db_type) {
  const auto found = engine_of(db_type);
  if (!found) return trim_end(query);
  const LexedQuery lexed = lex_custom_query(query, *engine_operations(*found).queries);
  const std::size_t n = statement_end(lexed.tokens);
  if (lexed.refusal || n == 0) return trim_end(query);
  return query.substr(0, lexed.tokens[n - 1].end);
}

}  // namespace kv::database
