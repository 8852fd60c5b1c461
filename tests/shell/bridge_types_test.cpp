/*
 * Checks the TypeScript text that the bridge generates from C++ types: declarations in an input
 * and an answer form, and run-time shapes for answers. Small local records and an enum get traits
 * of their own, so the expected text can be spelled out in full. A TsWriter collects record
 * declarations as a side effect of naming a type, which is why the tests first ask for types and
 * then look into the writer's interfaces and shapes. The last test reads the complete generated
 * text and holds it against the command table.
 */
#include "shell/bridge_types.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "shell/command.h"

using namespace kv;
using namespace kv::shell;

namespace {

enum class Shade { Light, DarkGrey };

struct Inner {
  std::string label;
  std::optional<rec::Usize> size;
};

struct Outer {
  Inner inner;
  std::vector<Inner> list;
  rec::OneOrMany<std::string> tags;
  std::optional<Shade> shade;
  bool flag = false;
  std::map<std::string, std::string> extra;
  json::Value any;
};

struct Plain {
  std::int32_t n = 0;
  std::optional<std::string> note;
};

struct Twin {
  std::string a;
};

struct CommandArguments {
  std::string path;
  std::optional<Outer> outer;
  // Initialised inside the class, where only members declared above are known, so the field list
  // has to stay below path and outer.
  static constexpr auto fields =
      std::make_tuple(arg("filePath", &CommandArguments::path), arg("outer", &CommandArguments::outer));
};

}  // namespace

template <>
struct kv::rec::EnumTraits<Shade> {
  // Paired with the enumerators by position: Light is written as light and DarkGrey as dark-grey.
  // Reordering one side alone changes the meaning without a compile error.
  static constexpr std::array<std::string_view, 2> names{"light", "dark-grey"};
};
template <>
struct kv::rec::RecordTraits<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields = std::make_tuple(req("label", &Inner::label), opt("size", &Inner::size, true));
};
template <>
struct kv::rec::RecordTraits<Outer> {
  // Not a usable TypeScript name as it stands; the tests expect OuterKind, with the leading word
  // and the colons gone.
  static constexpr std::string_view name = "variant Outer::Kind";
  // req gives a key that must be present, def one that may be left out of the input, and opt one
  // that may be left out or null. In the answer form all three are plain keys that are present.
  static constexpr auto fields = std::make_tuple(
      req("inner", &Outer::inner), req("list", &Outer::list), def("tags", &Outer::tags), opt("shade", &Outer::shade),
      def("flag", &Outer::flag), req("extra", &Outer::extra), req("any", &Outer::any));
};
template <>
struct kv::rec::RecordTraits<Plain> {
  static constexpr std::string_view name = "Plain";
  // note is required although it is optional in C++, so its key is there in both forms and reads
  // string | null. That is why Plain needs no separate input form.
  static constexpr auto fields = std::make_tuple(req("n", &Plain::n), req("note", &Plain::note));
};
template <>
struct kv::rec::RecordTraits<Twin> {
  static constexpr std::string_view name = "Plain";
  static constexpr auto fields = std::make_tuple(req("a", &Twin::a));
};

TEST(BridgeTypes, TypesAndRecordsInBothForms) {
  struct Case {
    std::string got;
    std::string want;
  };
  // One writer serves the whole list: the calls run in the order written and leave their
  // declarations in it for the checks after the loop.
  TsWriter w;
  const Case cases[] = {
      {ts_type<std::string>(w, TsForm::Answer), "string"},
      {ts_type<std::uint8_t>(w, TsForm::Answer), "number"},
      {ts_type<rec::Usize>(w, TsForm::Input), "number"},
      {ts_type<std::optional<bool>>(w, TsForm::Answer), "boolean | null"},
      {ts_type<double>(w, TsForm::Answer), "number | null"},  // a fraction that is not finite is written as null
      {ts_type<std::optional<double>>(w, TsForm::Answer), "number | null"},
      {ts_type<double>(w, TsForm::Input), "number"},
      {ts_type<std::vector<std::optional<std::string>>>(w, TsForm::Answer), "(string | null)[]"},
      {ts_type<Shade>(w, TsForm::Input), "'light' | 'dark-grey'"},
      {ts_type<rec::OneOrMany<std::int64_t>>(w, TsForm::Input), "number | number[] | null"},
      {ts_type<rec::OneOrMany<std::int64_t>>(w, TsForm::Answer), "number[]"},
      {ts_type<std::map<std::string, std::string>>(w, TsForm::Answer), "Record<string, string>"},
      {ts_type<json::Value>(w, TsForm::Answer), "JsonValue"},
      {ts_type<Null>(w, TsForm::Answer), "null"},
      // A record that reads what it writes has one form; the others gain an input form.
      {ts_type<Inner>(w, TsForm::Answer), "Inner"},
      {ts_type<Plain>(w, TsForm::Input), "Plain"},
      {ts_type<std::vector<Outer>>(w, TsForm::Input), "OuterKindInput[]"},
      {ts_type<Outer>(w, TsForm::Answer), "OuterKind"},
      {ts_args<CommandArguments>(w), "{\n  filePath: string;\n  outer?: OuterKindInput | null;\n}"},
      {ts_args<NoArgs>(w), "Record<string, never>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

  const auto& ifaces = w.interfaces();
  EXPECT_EQ(ifaces.at("Plain"), "export type Plain = {\n  n: number;\n  note: string | null;\n};\n");
  EXPECT_EQ(ifaces.at("OuterKindInput"),
            "export type OuterKindInput = {\n"
            "  inner: InnerInput;\n"
            "  list: InnerInput[];\n"
            "  tags?: string | string[] | null;\n"
            "  shade?: 'light' | 'dark-grey' | null;\n"
            "  flag?: boolean;\n"
            "  extra: Record<string, string>;\n"
            "  any: JsonValue;\n"
            "};\n");
  EXPECT_EQ(ifaces.at("OuterKind"),
            "export type OuterKind = {\n"
            "  inner: Inner;\n"
            "  list: Inner[];\n"
            "  tags: string[];\n"
            "  shade: 'light' | 'dark-grey' | null;\n"
            "  flag: boolean;\n"
            "  extra: Record<string, string>;\n"
            "  any: JsonValue;\n"
            "};\n");
  // InnerInput was not asked for by itself; it is here because writing the input form of Outer
  // also writes the records inside it.
  EXPECT_EQ(ifaces.at("InnerInput"), "export type InnerInput = {\n  label: string;\n  size?: number | null;\n};\n");
  EXPECT_EQ(ifaces.at("Inner"), "export type Inner = {\n  label: string;\n  size: number | null;\n};\n");
}

// The run-time shape the page checks an answer against follows the answer form.
TEST(BridgeTypes, ShapesFollowTheAnswerForm) {
  struct Case {
    std::string got;
    std::string want;
  };
  // Only ts_shape is called on this writer, so the final loop over interfaces also shows that
  // asking for a shape declares the matching type.
  TsWriter w;
  const Case cases[] = {
      {ts_shape<std::string>(w), "'string'"},
      {ts_shape<bool>(w), "'boolean'"},
      {ts_shape<std::uint8_t>(w), "'integer'"},
      {ts_shape<rec::Usize>(w), "'integer'"},
      {ts_shape<double>(w), "{ nullable: 'number' }"},  // a fraction that is not finite is written as null
      {ts_shape<std::optional<double>>(w), "{ nullable: 'number' }"},
      {ts_shape<std::vector<std::optional<std::string>>>(w), "{ list: { nullable: 'string' } }"},
      {ts_shape<Shade>(w), "{ oneOf: ['light', 'dark-grey'] }"},
      {ts_shape<rec::OneOrMany<std::int64_t>>(w), "{ list: 'integer' }"},
      {ts_shape<std::map<std::string, std::string>>(w), "'texts'"},
      {ts_shape<json::Value>(w), "'json'"},
      {ts_shape<Null>(w), "'null'"},
      {ts_shape<std::vector<Outer>>(w), "{ list: { record: 'OuterKind' } }"},
      {ts_shape<records::AnonExtract>(w),
       "{ tagged: 'mode', kinds: { range: 'AnonExtractRange', tail: 'AnonExtractTail', strip: 'AnonExtractStrip' } }"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  const auto& shapes = w.shapes();
  // A nested record is referred to by name, not spelled out again, and wrappers nest from the
  // outside in: an optional Shade becomes nullable around oneOf.
  EXPECT_EQ(shapes.at("OuterKind"),
            "{ inner: { record: 'Inner' }, list: { list: { record: 'Inner' } }, tags: { list: 'string' }, shade: { "
            "nullable: { oneOf: "
            "['light', 'dark-grey'] } }, flag: 'boolean', extra: 'texts', any: 'json' }");
  EXPECT_EQ(shapes.at("Inner"), "{ label: 'string', size: { nullable: 'integer' } }");
  // Each shape names a record declared among the types.
  for (const auto& [name, shape] : shapes) EXPECT_TRUE(w.interfaces().contains(name)) << name;
}

TEST(BridgeTypes, TwoRecordsCannotShareAName) {
  TsWriter w;
  // The first record to use a name claims it. A second type with that name throws instead of
  // silently replacing the first declaration.
  ts_type<Plain>(w, TsForm::Answer);
  EXPECT_THROW(ts_type<Twin>(w, TsForm::Answer), std::logic_error);
}

TEST(BridgeTypes, EveryCommandAndEventIsDeclared) {
  const std::string text = bridge_declarations();
  // Cuts from the heading to the first closing brace at the start of a line; inner braces are
  // indented and so do not end the section early. EXPECT is used because ASSERT cannot leave a
  // lambda that returns a value. A missing heading is reported, and substr then throws
  // out_of_range.
  auto section = [&](std::string_view start) {
    auto from = text.find(start);
    EXPECT_NE(from, std::string::npos) << start;
    return text.substr(from, text.find("\n}", from) - from);
  };
  const std::string args = section("export interface CommandArgs {"),
                    answers = section("export interface CommandAnswer {");
  // The newline, the indent and the colon pin the whole key: a bare search for decrypt_csv would
  // also succeed inside decrypt_csv_batch, and a missing entry would go unnoticed.
  for (const auto& c : command_table()) {
    EXPECT_NE(args.find("\n  " + std::string(c.name) + ": "), std::string::npos) << c.name;
    EXPECT_NE(answers.find("\n  " + std::string(c.name) + ": "), std::string::npos) << c.name;
  }
  const std::string events = section("export interface EventPayload {");
  // The event names keep their quotes because a hyphen is not allowed in a bare TypeScript key.
  for (auto e : {"'export-progress': ExportProgress;", "'decrypt-progress': DecryptProgress;",
                 "'csv-import-progress': CsvImportProgress;", "'upload-progress': UploadProgress;"})
    EXPECT_NE(events.find(e), std::string::npos) << e;
  // What the page reads of a command is exactly what the handler answers.
  EXPECT_NE(answers.find("\n  estimate_database_rows: number | null;"), std::string::npos);
  EXPECT_NE(
      args.find("\n  save_file_dialog: {\n    defaultPath?: string | null;\n    filters?: FileFilter[] | null;\n  };"),
      std::string::npos);
  // Every command's answer and every event's payload has its shape.
  const std::string answer_shapes = section("export const answerShapes"),
                    event_shapes = section("export const eventShapes");
  for (const auto& c : command_table())
    EXPECT_NE(answer_shapes.find("\n  " + std::string(c.name) + ": "), std::string::npos) << c.name;
  EXPECT_NE(answer_shapes.find("\n  estimate_database_rows: { nullable: 'integer' },"), std::string::npos);
  EXPECT_NE(event_shapes.find("\n  'export-progress': { record: 'ExportProgress' },"), std::string::npos);
}
