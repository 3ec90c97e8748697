/*
 * Exercises the mapping between JSON and C++ structs that declare a constexpr `json` member built
 * with json_record. Values come in by three routes: read_json takes text and adds a position to
 * faults, decode_json takes a parsed value and adds none, and decode_arg picks a key from a
 * command's arguments and names both in the fault. They go out through to_json or to_json_moved,
 * and write_json turns the result into comparable text. The structs at the top supply the shapes,
 * and expect_both_routes holds the text and value routes to the same message. Expected columns are
 * counted by hand from the literals, so renaming a key means recounting them.
 */
#include "base/json_record.h"

#include <gtest/gtest.h>

#include <limits>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json_write.h"

namespace mirelo {
namespace {

// The persona save argument: eleven required texts and one that may be left out.
struct SavePersonaArgs {
  std::string oc_name;
  std::string core_personality;
  std::string background_story;
  std::string speaking_style;
  std::string daily_schedule;
  std::string world_type;
  std::string world_description;
  std::string oc_location;
  std::string communication_theme;
  std::string npc_relationships;
  std::string schedule_description;
  std::string shared_setting;

  // The order of this list matters three times over: it gives the positions in the array form,
  // decides which missing field is named first, and sets the order of the output. The one field
  // with a default stands last, which is what lets an eleven-element array pass. The name in front
  // appears in fault messages as "struct SavePersonaArgs".
  static constexpr auto json = json_record(
      "SavePersonaArgs", json_field("oc_name", &SavePersonaArgs::oc_name),
      json_field("core_personality", &SavePersonaArgs::core_personality),
      json_field("background_story", &SavePersonaArgs::background_story),
      json_field("speaking_style", &SavePersonaArgs::speaking_style),
      json_field("daily_schedule", &SavePersonaArgs::daily_schedule),
      json_field("world_type", &SavePersonaArgs::world_type),
      json_field("world_description", &SavePersonaArgs::world_description),
      json_field("oc_location", &SavePersonaArgs::oc_location),
      json_field("communication_theme", &SavePersonaArgs::communication_theme),
      json_field("npc_relationships", &SavePersonaArgs::npc_relationships),
      json_field("schedule_description", &SavePersonaArgs::schedule_description),
      json_field_or_default("shared_setting", &SavePersonaArgs::shared_setting));
};

struct ExampleTurn {
  std::string user;
  std::string assistant;

  // Both fields are required, so the array form needs exactly two elements. Being static, this
  // member takes no part in aggregate initialization, and `ExampleTurn{"c", "d"}` still fills user
  // and assistant.
  static constexpr auto json = json_record("ExampleTurn",
                                           json_field("user", &ExampleTurn::user),
                                           json_field("assistant", &ExampleTurn::assistant));

  // Lets the tests compare whole turns, such as one read from an object with one read from an
  // array.
  bool operator==(const ExampleTurn&) const = default;
};

// One field of every scalar kind, each optional so that a case sets just one.
struct Kinds {
  std::string s;
  // The initializers matter: they are what a field holds when the input leaves it out, and they
  // keep a plain `Kinds k;` free of indeterminate scalars.
  bool b = false;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  std::uint8_t u8 = 0;
  std::int16_t i16 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  double f64 = 0;
  float f32 = 0;

  static constexpr auto json = json_record(
      "Kinds", json_field_or_default("s", &Kinds::s), json_field_or_default("b", &Kinds::b),
      json_field_or_default("i32", &Kinds::i32), json_field_or_default("i64", &Kinds::i64),
      json_field_or_default("u8", &Kinds::u8), json_field_or_default("i16", &Kinds::i16),
      json_field_or_default("u32", &Kinds::u32), json_field_or_default("u64", &Kinds::u64),
      json_field_or_default("f64", &Kinds::f64), json_field_or_default("f32", &Kinds::f32));
};

// Composite shapes: nested records, lists, maps, pairs, raw values, optionals.
struct Composite {
  std::optional<std::string> color;
  std::vector<ExampleTurn> turns;
  std::map<std::string, std::int32_t> counts;
  std::vector<std::pair<std::int32_t, std::int32_t>> coords;
  Json extra;
  // Not zero, so that a test can tell this initializer from a zeroed member.
  std::int64_t blur = 10;

  // `color` is declared with json_field, yet an object may leave it out because its type is
  // optional; the array form still needs its slot. `extra` is raw JSON but required. As it stands
  // fifth, an array must have at least five elements, and only `blur` can be dropped from its end.
  static constexpr auto json = json_record(
      "Composite", json_field("color", &Composite::color), json_field("turns", &Composite::turns),
      json_field_or_default("counts", &Composite::counts),
      json_field_or_default("coords", &Composite::coords), json_field("extra", &Composite::extra),
      json_field_or_default("blur", &Composite::blur));
};

// A field that may be missing in the middle of required ones.
struct Edge {
  std::string from;
  std::string label;
  std::string to;

  // Traced for the array `["a"]`: `from` takes index 0, `label` finds nothing at index 1 and keeps
  // its default, and `to` fails at index 2, so the fault speaks of length 2 although one element
  // was given.
  static constexpr auto json =
      json_record("Edge", json_field("from", &Edge::from),
                  json_field_or_default("label", &Edge::label), json_field("to", &Edge::to));
};

// A record with one required field followed by defaults only.
struct Event {
  std::string text;
  std::optional<std::string> npc;
  bool hidden = false;

  // With the defaults at the end, the array form may stop right after `text`.
  static constexpr auto json =
      json_record("Event", json_field("text", &Event::text),
                  json_field_or_default("npc", &Event::npc),
                  json_field_or_default("hidden", &Event::hidden));
};

enum class Renderer { pixel, live2d };

}  // namespace

// Stands outside the unnamed namespace, which is closed above and opened again below, because a
// specialization has to be declared in a namespace that encloses its template. It also has to come
// before the first use of the codec for Renderer.
template <>
struct JsonCodec<Renderer> {
  // Returns the bare message. Any position or argument name is put around it by the caller's
  // route, so none belongs here.
  static std::expected<Renderer, std::string> decode(const Json& v) {
    // Has to come first: get_ref to a string is valid only on a string value.
    if (!v.is_string()) return std::unexpected(json_invalid_type(v, "enum Renderer"));
    const auto& s = v.get_ref<const std::string&>();
    if (s == "pixel") return Renderer::pixel;
    if (s == "live2d") return Renderer::live2d;
    // The names listed here are shown to the user and must match the comparisons above.
    return std::unexpected(json_unknown_variant(s, {"pixel", "live2d"}));
  }
  // Whatever is not pixel is written as live2d, so a third enumerator needs a branch here as well
  // as in decode.
  static Json encode(const Renderer& r) { return r == Renderer::pixel ? "pixel" : "live2d"; }
};

namespace {

// The same fault read from text and from the parsed value: the text route adds the
// position, the value route does not.
struct FaultCase {
  std::string text;
  std::string error;
  int column;  // of the text route's suffix, on line 1
};

// Returns void because the ASSERT macros need it. A failed ASSERT leaves only this function, so
// the caller's loop goes on to the next case.
template <class T>
void expect_both_routes(const FaultCase& c) {
  SCOPED_TRACE(c.text);
  auto from_text = read_json<T>(c.text);
  ASSERT_FALSE(from_text.has_value());
  EXPECT_EQ(from_text.error(), c.error + " at line 1 column " + std::to_string(c.column));

  // A parse failure here would mean a mistake in the case itself, not a fault of the record.
  auto parsed = parse_json(c.text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  auto from_value = decode_json<T>(*parsed);
  ASSERT_FALSE(from_value.has_value());
  EXPECT_EQ(from_value.error(), c.error);
}

TEST(JsonRecord, ScalarFaultsNameWhatWasFoundAndWhatWasExpected) {
  // A scalar is reported at its last character: in `{"s":null}` the word fills columns 6 to 9,
  // giving 9. A list or map is reported before its opening bracket, so `{"s":[]}` gives 5.
  // Integers outside the field's range are an invalid value, but those beyond 64 bits were already
  // floats when the field saw them and become an invalid type. That is why 9223372036854775808 and
  // -9223372036854775809 differ for i64. Floats are printed from their value, so `1e2` appears as
  // `100.0`.
  const FaultCase cases[] = {
      {R"({"s":5})", "invalid type: integer `5`, expected a string", 6},
      {R"({"s":null})", "invalid type: null, expected a string", 9},
      {R"({"s":true})", "invalid type: boolean `true`, expected a string", 9},
      {R"({"s":1.5})", "invalid type: floating point `1.5`, expected a string", 8},
      {R"({"s":[]})", "invalid type: sequence, expected a string", 5},
      {R"({"s":{}})", "invalid type: map, expected a string", 5},
      {R"({"b":"true"})", R"(invalid type: string "true", expected a boolean)", 11},
      {R"({"b":1})", "invalid type: integer `1`, expected a boolean", 6},
      {R"({"b":null})", "invalid type: null, expected a boolean", 9},
      {R"({"i32":1.0})", "invalid type: floating point `1.0`, expected i32", 10},
      {R"({"i32":3.5})", "invalid type: floating point `3.5`, expected i32", 10},
      {R"({"i32":1e2})", "invalid type: floating point `100.0`, expected i32", 10},
      {R"({"i32":-0})", "invalid type: floating point `-0.0`, expected i32", 9},
      {R"({"i32":"5"})", R"(invalid type: string "5", expected i32)", 10},
      {R"({"i32":2147483648})", "invalid value: integer `2147483648`, expected i32", 17},
      {R"({"i32":-2147483649})", "invalid value: integer `-2147483649`, expected i32", 18},
      {R"({"i32":3000000000})", "invalid value: integer `3000000000`, expected i32", 17},
      {R"({"i64":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64", 26},
      {R"({"i64":-9223372036854775809})",
       "invalid type: floating point `-9.223372036854776e18`, expected i64", 27},
      {R"({"u8":256})", "invalid value: integer `256`, expected u8", 9},
      {R"({"u8":-1})", "invalid value: integer `-1`, expected u8", 8},
      {R"({"i16":40000})", "invalid value: integer `40000`, expected i16", 12},
      {R"({"i16":-32769})", "invalid value: integer `-32769`, expected i16", 13},
      {R"({"u32":4294967296})", "invalid value: integer `4294967296`, expected u32", 17},
      {R"({"u32":-1})", "invalid value: integer `-1`, expected u32", 9},
      {R"({"u64":-1})", "invalid value: integer `-1`, expected u64", 9},
      {R"({"u64":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64", 27},
      {R"({"f64":"1"})", R"(invalid type: string "1", expected f64)", 10},
      {R"({"f64":null})", "invalid type: null, expected f64", 11},
      {R"({"f32":true})", "invalid type: boolean `true`, expected f32", 11},
      {R"({"f64":[1]})", "invalid type: sequence, expected f64", 7},
  };
  for (const auto& c : cases) expect_both_routes<Kinds>(c);
}

TEST(JsonRecord, ScalarsReadAtTheEdgesOfTheirRange) {
  // One object sets the whole record, with the integers at the lowest or highest value their type
  // can hold.
  auto k = read_json<Kinds>(
      R"({"s":"中文\n","b":true,"i32":-2147483648,"i64":-9223372036854775808,"u8":255,)"
      R"("i16":-32768,"u32":4294967295,"u64":18446744073709551615,"f64":5,"f32":0.1})");
  ASSERT_TRUE(k.has_value()) << k.error();
  EXPECT_EQ(k->s, "中文\n");
  EXPECT_TRUE(k->b);
  EXPECT_EQ(k->i32, INT32_MIN);
  EXPECT_EQ(k->i64, INT64_MIN);
  EXPECT_EQ(k->u8, 255);
  EXPECT_EQ(k->i16, -32768);
  EXPECT_EQ(k->u32, UINT32_MAX);
  EXPECT_EQ(k->u64, UINT64_MAX);
  EXPECT_EQ(k->f64, 5.0);  // an integer is a number too
  // 0.1 has no exact binary form, so the field must hold the same nearest float as the literal.
  EXPECT_EQ(k->f32, 0.1f);

  EXPECT_EQ(read_json<Kinds>(R"({"i32":2147483647,"f64":-3})")->i32, INT32_MAX);
  EXPECT_EQ(read_json<Kinds>(R"({"f64":-3})")->f64, -3.0);
  EXPECT_EQ(read_json<Kinds>(R"({"f64":1e300})")->f64, 1e300);
  // Beyond float's range a number becomes an infinity of its sign.
  EXPECT_EQ(read_json<Kinds>(R"({"f32":1e300})")->f32, std::numeric_limits<float>::infinity());
  EXPECT_EQ(read_json<Kinds>(R"({"f32":-1e300})")->f32, -std::numeric_limits<float>::infinity());
  // Built in code, a non-negative signed integer is still an integer.
  EXPECT_EQ(decode_json<Kinds>(Json{{"u8", Json(std::int64_t{7})}})->u8, 7);
  // A float is refused for an integer field even when it is whole, just as `1.0` is from text.
  EXPECT_FALSE(decode_json<Kinds>(Json{{"i32", Json(3.0)}}).has_value());
}

// Builds a persona object as text. `drop` lists keys with a bar on both sides, as in
// `|daily_schedule|world_type|`, where neighbours share one; the bars keep a key from matching
// part of a longer one. `extra` is pasted in before the closing brace and so has to bring its own
// leading comma.
std::string persona_object(const std::string& drop = "", const std::string& extra = "") {
  const char* keys[] = {"oc_name",     "core_personality",    "background_story",
                        "speaking_style", "daily_schedule",   "world_type",
                        "world_description", "oc_location",   "communication_theme",
                        "npc_relationships", "schedule_description", "shared_setting"};
  std::string out = "{";
  // Counts the members written rather than the keys visited, so dropping the first key leaves no
  // stray comma at the front.
  int n = 0;
  for (const char* k : keys) {
    if (drop.find(std::string("|") + k + "|") != std::string::npos) continue;
    if (n++ > 0) out += ",";
    // Each value repeats its key, which shows at once if a text lands in the wrong member.
    out += fmt::format(R"("{}":"{}-v")", k, k);
  }
  out += extra + "}";
  return out;
}

// Gives `["s0","s1"]` for 2 and `[]` for 0. The number in each string is its index, so an expected
// value tells which position a field was read from.
std::string string_array(int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += fmt::format(R"({}"s{}")", i ? "," : "", i);
  return out + "]";
}

TEST(JsonRecord, PersonaArgsReadFromAnObject) {
  // The unknown `mood` holds a nested list and a null, so the reader has to step over a whole
  // value, not just a word.
  auto a = read_json<SavePersonaArgs>(persona_object("", R"(,"mood":{"x":[1,null]})"));
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(a->oc_name, "oc_name-v");
  EXPECT_EQ(a->npc_relationships, "npc_relationships-v");
  EXPECT_EQ(a->shared_setting, "shared_setting-v");

  auto without_shared = read_json<SavePersonaArgs>(persona_object("|shared_setting|"));
  ASSERT_TRUE(without_shared.has_value()) << without_shared.error();
  EXPECT_EQ(without_shared->shared_setting, "");
  EXPECT_EQ(without_shared->schedule_description, "schedule_description-v");

  // The first missing field in declaration order is named.
  std::string no_schedule = persona_object("|daily_schedule|world_type|");
  auto missing = read_json<SavePersonaArgs>(no_schedule);
  ASSERT_FALSE(missing.has_value());
  // A missing field is known only once the closing brace is read. That is the last byte of a
  // one-line text, so the column equals its size.
  EXPECT_EQ(missing.error(), fmt::format("missing field `daily_schedule` at line 1 column {}",
                                         no_schedule.size()));
  EXPECT_EQ(decode_json<SavePersonaArgs>(*parse_json(no_schedule)).error(),
            "missing field `daily_schedule`");

  // A wrong type is reported even when everything else is fine, and before a
  // missing field.
  for (const char* bad : {"null", "5", "true", "[]", "{}"}) {
    SCOPED_TRACE(bad);
    // Starts from a complete object and spoils one field, so nothing but the wrong type can be at
    // fault.
    Json v = *parse_json(persona_object());
    v["oc_name"] = *parse_json(bad);
    auto r = decode_json<SavePersonaArgs>(v);
    ASSERT_FALSE(r.has_value());
    // The middle of the message changes with the value tried; only its two ends are the same for
    // the five cases.
    EXPECT_TRUE(r.error().starts_with("invalid type: ")) << r.error();
    EXPECT_TRUE(r.error().ends_with(", expected a string")) << r.error();
  }
  EXPECT_EQ(decode_json<SavePersonaArgs>(Json{{"oc_name", 5}}).error(),
            "invalid type: integer `5`, expected a string");
}

TEST(JsonRecord, PersonaArgsReadFromAnArray) {
  auto twelve = read_json<SavePersonaArgs>(string_array(12));
  ASSERT_TRUE(twelve.has_value()) << twelve.error();
  EXPECT_EQ(twelve->oc_name, "s0");
  EXPECT_EQ(twelve->shared_setting, "s11");

  // Eleven elements cover the required fields, and the twelfth falls back to its default.
  auto eleven = decode_json<SavePersonaArgs>(*parse_json(string_array(11)));
  ASSERT_TRUE(eleven.has_value()) << eleven.error();
  EXPECT_EQ(eleven->schedule_description, "s10");
  EXPECT_EQ(eleven->shared_setting, "");

  std::string ten = string_array(10);
  // The message gives the ten elements found but asks for 12, the full field count, even though 11
  // would be enough.
  EXPECT_EQ(read_json<SavePersonaArgs>(ten).error(),
            fmt::format("invalid length 10, expected struct SavePersonaArgs with 12 elements at "
                        "line 1 column {}",
                        ten.size()));
  EXPECT_EQ(decode_json<SavePersonaArgs>(*parse_json(ten)).error(),
            "invalid length 10, expected struct SavePersonaArgs with 12 elements");

  std::string thirteen = string_array(13);
  // A parsed array knows its size, so this route can name the actual length.
  EXPECT_EQ(decode_json<SavePersonaArgs>(*parse_json(thirteen)).error(),
            "invalid length 13, expected fewer elements in array");
  // Text route: the reader stops where the thirteenth element begins.
  std::size_t at = thirteen.find("\"s12\"");
  // find() counts from 0 and columns from 1, hence the added one.
  EXPECT_EQ(read_json<SavePersonaArgs>(thirteen).error(),
            fmt::format("trailing characters at line 1 column {}", at + 1));

  // The array is also far too short, but elements are decoded in order and the wrong type at index
  // 1 is met first.
  EXPECT_EQ(read_json<SavePersonaArgs>(R"(["a",1])").error(),
            "invalid type: integer `1`, expected a string at line 1 column 6");
}

TEST(JsonRecord, ARecordIsAnObjectOrAnArray) {
  // With the value at the top level, the column of a scalar is simply its length: 3 for `"x"` with
  // its quotes, 5 for `false`.
  const FaultCase cases[] = {
      {R"("x")", R"(invalid type: string "x", expected struct SavePersonaArgs)", 3},
      {"5", "invalid type: integer `5`, expected struct SavePersonaArgs", 1},
      {"null", "invalid type: null, expected struct SavePersonaArgs", 4},
      {"false", "invalid type: boolean `false`, expected struct SavePersonaArgs", 5},
  };
  for (const auto& c : cases) expect_both_routes<SavePersonaArgs>(c);
}

TEST(JsonRecord, PersonaArgsAsACommandArgument) {
  Json args = {{"args", *parse_json(persona_object("|daily_schedule|"))}, {"other", 1}};
  // Arguments arrive already parsed, so the fault names the argument and the command in place of a
  // position.
  auto r = decode_arg<SavePersonaArgs>(args, "args", "save_oc_persona");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            "invalid args `args` for command `save_oc_persona`: missing field `daily_schedule`");

  // The array form works for an argument just as the object form does.
  args["args"] = *parse_json(string_array(11));
  auto ok = decode_arg<SavePersonaArgs>(args, "args", "update_current_oc");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->world_type, "s5");
}

TEST(JsonRecord, ExampleTurnReadsFromAnObjectOrAPair) {
  // Keys come in reverse order with an unknown one in front; objects match by name, so the result
  // must equal the one read from the array.
  auto obj = read_json<ExampleTurn>(R"({"ts":123,"assistant":"b","user":"a"})");
  auto arr = read_json<ExampleTurn>(R"(["a","b"])");
  ASSERT_TRUE(obj.has_value()) << obj.error();
  ASSERT_TRUE(arr.has_value()) << arr.error();
  EXPECT_EQ(*obj, *arr);
  EXPECT_EQ(obj->user, "a");
  EXPECT_EQ(obj->assistant, "b");

  // A missing field is reported at the closing brace and a short array at its closing bracket, so
  // in those cases the column is the length of the text.
  const FaultCase cases[] = {
      {R"({"user":"a"})", "missing field `assistant`", 12},
      {R"({"assistant":"b"})", "missing field `user`", 17},
      {R"({})", "missing field `user`", 2},
      {R"([])", "invalid length 0, expected struct ExampleTurn with 2 elements", 2},
      {R"(["a"])", "invalid length 1, expected struct ExampleTurn with 2 elements", 5},
      {R"(["a",null])", "invalid type: null, expected a string", 9},
      {R"({"user":"a","assistant":["b"]})", "invalid type: sequence, expected a string", 24},
      {R"(7)", "invalid type: integer `7`, expected struct ExampleTurn", 1},
  };
  for (const auto& c : cases) expect_both_routes<ExampleTurn>(c);
}

TEST(JsonRecord, ARepeatedFieldFailsFromTextButCountsOnceFromAValue) {
  // The second `user` fills columns 30 to 35 with its quotes, and the blank before its colon is
  // column 36.
  std::string text = R"({"user":"a","assistant":"b", "user" : "c"})";
  auto from_text = read_json<ExampleTurn>(text);
  ASSERT_FALSE(from_text.has_value());
  // Reported after the repeated key and the blanks that follow it.
  EXPECT_EQ(from_text.error(), "duplicate field `user` at line 1 column 36");

  // parse_json has already merged the repeated key and kept the last value, so the record sees one
  // `user` and has nothing to object to.
  auto from_value = decode_json<ExampleTurn>(*parse_json(text));
  ASSERT_TRUE(from_value.has_value()) << from_value.error();
  EXPECT_EQ(from_value->user, "c");

  // Repeated keys that the record does not know are no fault.
  EXPECT_TRUE(read_json<ExampleTurn>(R"({"x":1,"x":2,"user":"a","assistant":"b"})").has_value());
  // Nor inside a raw value, which keeps the last.
  auto raw = read_json<Composite>(R"({"color":null,"turns":[],"extra":{"k":1,"k":2}})");
  ASSERT_TRUE(raw.has_value()) << raw.error();
  EXPECT_EQ(write_json(raw->extra), R"({"k":2})");
}

TEST(JsonRecord, ExtraArrayElementsDependOnTheRoute) {
  // The text route stops after the two fields it needs and trips over the third element, whose
  // opening quote is column 10. The value route sees the whole array and reports its length.
  std::string text = R"(["a","b","c"])";
  EXPECT_EQ(read_json<ExampleTurn>(text).error(), "trailing characters at line 1 column 10");
  EXPECT_EQ(decode_json<ExampleTurn>(*parse_json(text)).error(),
            "invalid length 3, expected fewer elements in array");
}

TEST(JsonRecord, AListFailsAsAWholeAndReportsTheInnerPosition) {
  // The two forms of a record may be mixed within one list.
  auto ok = read_json<std::vector<ExampleTurn>>(R"([{"user":"a","assistant":"b"},["c","d"]])");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  ASSERT_EQ(ok->size(), 2u);
  // The outer parentheses are needed because the preprocessor would otherwise split the macro's
  // arguments at the comma inside the braces.
  EXPECT_EQ((*ok)[1], (ExampleTurn{"c", "d"}));

  struct Case {
    std::string text;
    std::string error;
  };
  // These cannot go through expect_both_routes: two span several lines and two are not well-formed
  // as a whole. The map in place of a list is reported before its opening brace, which at the
  // start of the text gives column 0.
  const Case cases[] = {
      {"[\n  {\"user\": \"a\", \"assistant\": 1}\n]",
       "invalid type: integer `1`, expected a string at line 2 column 30"},
      {"[\n{\"user\":\"a\",\"assistant\":\"b\"},\n{\"user\":\"c\"}\n]",
       "missing field `assistant` at line 3 column 12"},
      {R"({"user":"a","assistant":"b"})", "invalid type: map, expected a sequence at line 1 column 0"},
      {R"([["a","b"]] [])", "trailing characters at line 1 column 13"},
      {R"([["a","b"],)", "EOF while parsing a value at line 1 column 11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_json<std::vector<ExampleTurn>>(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(JsonRecord, DefaultsFillMissingFieldsAndTheEndOfTheArrayForm) {
  // One element fills `text`; the two fields after it keep their defaults.
  auto only_text = read_json<Event>(R"(["x"])");
  ASSERT_TRUE(only_text.has_value()) << only_text.error();
  EXPECT_EQ(only_text->text, "x");
  EXPECT_FALSE(only_text->npc.has_value());
  EXPECT_FALSE(only_text->hidden);

  // Null is accepted for `npc` because its type is optional, not because it has a default.
  auto obj = read_json<Event>(R"({"text":"x","npc":null,"hidden":true})");
  ASSERT_TRUE(obj.has_value()) << obj.error();
  EXPECT_FALSE(obj->npc.has_value());
  EXPECT_TRUE(obj->hidden);

  EXPECT_EQ(read_json<Event>("[]").error(),
            "invalid length 0, expected struct Event with 3 elements at line 1 column 2");
  // A default is not a licence for null on a field that is not optional.
  EXPECT_EQ(read_json<Event>(R"({"text":"x","hidden":null})").error(),
            "invalid type: null, expected a boolean at line 1 column 25");

  // A default in the middle: the array must still reach the next required field,
  // and the fault names that field's position.
  EXPECT_EQ(decode_json<Edge>(Json::array({"a"})).error(),
            "invalid length 2, expected struct Edge with 3 elements");
  // In the object form the gap in the middle costs nothing, since `to` is found by name.
  auto edge = decode_json<Edge>(Json{{"from", "a"}, {"to", "b"}});
  ASSERT_TRUE(edge.has_value()) << edge.error();
  EXPECT_EQ(edge->label, "");

  // An in-class initializer is the default.
  auto comp = read_json<Composite>(R"({"color":"red","turns":[],"extra":null})");
  ASSERT_TRUE(comp.has_value()) << comp.error();
  EXPECT_EQ(comp->blur, 10);
  EXPECT_EQ(comp->color, "red");
  // A raw field that is present with null counts as given; leaving the key out would be a missing
  // field.
  EXPECT_TRUE(comp->extra.is_null());
}

TEST(JsonRecord, OptionalFieldsAreAbsentOrNullInObjectsButTakeTheirSlotInArrays) {
  auto absent = read_json<Composite>(R"({"turns":[],"extra":1})");
  ASSERT_TRUE(absent.has_value()) << absent.error();
  EXPECT_FALSE(absent->color.has_value());
  auto null = read_json<Composite>(R"({"color":null,"turns":[],"extra":1})");
  ASSERT_TRUE(null.has_value()) << null.error();
  EXPECT_FALSE(null->color.has_value());
  // A value other than null is judged by the type inside the optional, so the message asks for a
  // string and does not mention null.
  EXPECT_EQ(read_json<Composite>(R"({"color":5,"turns":[],"extra":1})").error(),
            "invalid type: integer `5`, expected a string at line 1 column 10");

  // A raw value is required like any other field.
  EXPECT_EQ(read_json<Composite>(R"({"turns":[]})").error(),
            "missing field `extra` at line 1 column 12");
  // The same `color` that an object may omit is needed here, so an empty array fails at length 0.
  EXPECT_EQ(read_json<Composite>("[]").error(),
            "invalid length 0, expected struct Composite with 6 elements at line 1 column 2");
  // Five elements go to `color`, `turns`, `counts`, `coords` and `extra` in that order, and `blur`
  // keeps its 10.
  auto arr = read_json<Composite>(R"([null,[["u","a"]],{"x":2},[[1,2]],{"k":[true]}])");
  ASSERT_TRUE(arr.has_value()) << arr.error();
  EXPECT_EQ(arr->turns.size(), 1u);
  EXPECT_EQ(arr->counts.at("x"), 2);
  EXPECT_EQ(arr->coords, (std::vector<std::pair<int32_t, int32_t>>{{1, 2}}));
  EXPECT_EQ(write_json(arr->extra), R"({"k":[true]})");
  EXPECT_EQ(arr->blur, 10);
}

TEST(JsonRecord, NestedShapesReportTheirOwnFaults) {
  // Apart from the nested fault each object is complete, so no missing field of the outer record
  // can hide it. The message is that of the innermost shape: the pair `[3]` is reported as a tuple
  // of length 1 at its own closing bracket, column 54.
  const FaultCase cases[] = {
      {R"({"color":null,"turns":[{"user":"a"}],"extra":0})", "missing field `assistant`", 35},
      {R"({"color":null,"turns":{},"extra":0})", "invalid type: map, expected a sequence", 22},
      {R"({"color":null,"turns":[],"extra":0,"counts":{"a":1.5}})",
       "invalid type: floating point `1.5`, expected i32", 52},
      {R"({"color":null,"turns":[],"extra":0,"counts":[]})",
       "invalid type: sequence, expected a map", 44},
      {R"({"color":null,"turns":[],"extra":0,"coords":[[1,2],[3]]})",
       "invalid length 1, expected a tuple of size 2", 54},
      {R"({"color":null,"turns":[],"extra":0,"coords":[{}]})",
       "invalid type: map, expected a tuple of size 2", 45},
      {R"({"color":null,"turns":[],"extra":0,"blur":"10"})",
       R"(invalid type: string "10", expected i64)", 46},
  };
  for (const auto& c : cases) expect_both_routes<Composite>(c);

  std::string long_pair = R"({"color":null,"turns":[],"extra":0,"coords":[[1,2,3]]})";
  // Like a record read from an array, a pair stops after its last part and finds the `3` at column
  // 51 in its way.
  EXPECT_EQ(read_json<Composite>(long_pair).error(), "trailing characters at line 1 column 51");
  EXPECT_EQ(decode_json<Composite>(*parse_json(long_pair)).error(),
            "invalid length 3, expected fewer elements in array");
}

TEST(JsonRecord, MapsKeepTheLastOfARepeatedKey) {
  // Unlike a record's own fields, repeated map keys are accepted from text too.
  auto m = read_json<std::map<std::string, std::int32_t>>(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->at("a"), 3);
  EXPECT_EQ(m->size(), 2u);
}

TEST(JsonRecord, TypesWithTheirOwnCodec) {
  EXPECT_EQ(read_json<Renderer>(R"("live2d")"), Renderer::live2d);
  // The codec gave no position; read_json added it, after the closing quote.
  EXPECT_EQ(read_json<Renderer>(R"("x")").error(),
            "unknown variant `x`, expected `pixel` or `live2d` at line 1 column 3");
  EXPECT_EQ(read_json<Renderer>("[5]").error(),
            "invalid type: sequence, expected enum Renderer at line 1 column 0");
  // One bad element fails the whole list, and the fault comes from the element's own codec.
  EXPECT_EQ(decode_json<std::vector<Renderer>>(Json::array({"pixel", 5})).error(),
            "invalid type: integer `5`, expected enum Renderer");
  EXPECT_EQ(write_json(to_json(std::vector<Renderer>{Renderer::pixel, Renderer::live2d})),
            R"(["pixel","live2d"])");
}

TEST(JsonRecord, CommandArgumentsByKey) {
  // `count` is one past the i32 maximum, `n` is whole but a float, and `ocid` differs from `ocId`
  // only in case, so that a loose key lookup could pick the wrong text.
  Json args = {{"ocId", "oc-1"},      {"worldId", nullptr}, {"count", 2147483648LL},
               {"ratio", 3},          {"flag", true},       {"n", 3.0},
               {"ocid", "wrong case"}};
  EXPECT_EQ(decode_arg<std::string>(args, "ocId", "set_oc_world"), "oc-1");
  // The stored integer 3 is accepted where a double is asked for.
  EXPECT_EQ(decode_arg<double>(args, "ratio", "c"), 3.0);
  EXPECT_EQ(decode_arg<bool>(args, "flag", "c"), true);

  struct Case {
    std::expected<std::string, std::string> got;
    std::string error;
  };
  // The calls below decode to different types. This reduces them to one type so that they fit in a
  // single table; the value is replaced by a fixed word, as only the error is compared.
  auto as_text = [](auto r) -> std::expected<std::string, std::string> {
    if (!r) return std::unexpected(r.error());
    return "decoded";
  };
  // An absent key and a null are different faults for a required argument: the first says the key
  // is missing, the second is an invalid type.
  const Case cases[] = {
      {as_text(decode_arg<std::string>(args, "name", "rename_world")),
       "invalid args `name` for command `rename_world`: command rename_world missing required "
       "key name"},
      {as_text(decode_arg<std::string>(args, "worldId", "set_oc_world")),
       "invalid args `worldId` for command `set_oc_world`: invalid type: null, expected a "
       "string"},
      {as_text(decode_arg<std::int32_t>(args, "count", "c")),
       "invalid args `count` for command `c`: invalid value: integer `2147483648`, expected i32"},
      {as_text(decode_arg<std::int32_t>(args, "n", "c")),
       "invalid args `n` for command `c`: invalid type: floating point `3.0`, expected i32"},
      {as_text(decode_arg<std::string>(args, "count", "c")),
       "invalid args `count` for command `c`: invalid type: integer `2147483648`, expected a "
       "string"},
      {as_text(decode_arg<std::optional<std::string>>(args, "flag", "c")),
       "invalid args `flag` for command `c`: invalid type: boolean `true`, expected a string"},
      // Keys are compared exactly.
      {as_text(decode_arg<std::string>(Json{{"ocid", "x"}}, "ocId", "delete_oc")),
       "invalid args `ocId` for command `delete_oc`: command delete_oc missing required key "
       "ocId"},
      // Arguments that are not an object have no keys at all.
      {as_text(decode_arg<std::int64_t>(Json::array({1}), "id", "get_history")),
       "invalid args `id` for command `get_history`: command get_history missing required key "
       "id"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got.has_value());
    EXPECT_EQ(c.got.error(), c.error);
  }

  // Optional arguments: absent and null are the same.
  auto absent = decode_arg<std::optional<std::string>>(args, "targetDir", "c");
  // `worldId` is present with null, while `targetDir` above is not in the arguments at all.
  auto null = decode_arg<std::optional<std::string>>(args, "worldId", "c");
  ASSERT_TRUE(absent.has_value());
  ASSERT_TRUE(null.has_value());
  EXPECT_FALSE(absent->has_value());
  EXPECT_FALSE(null->has_value());
  EXPECT_EQ(decode_arg<std::optional<std::string>>(args, "ocId", "c").value(), "oc-1");
  // Even arguments that are null as a whole yield an empty optional, not an error.
  EXPECT_FALSE(decode_arg<std::optional<std::int32_t>>(Json(nullptr), "id", "c")->has_value());
}

TEST(JsonRecord, RecordsEncodeInDeclarationOrder) {
  // Ten members stay empty on purpose: they are written as empty strings, not left out.
  SavePersonaArgs a;
  a.oc_name = "小明";
  a.shared_setting = "s";
  EXPECT_EQ(write_json(to_json(a)),
            R"({"oc_name":"小明","core_personality":"","background_story":"","speaking_style":"",)"
            R"("daily_schedule":"","world_type":"","world_description":"","oc_location":"",)"
            R"("communication_theme":"","npc_relationships":"","schedule_description":"",)"
            R"("shared_setting":"s"})");

  Composite c;
  c.turns = {{"u", "a"}};
  // Filled as b, a but written as a, b, because std::map sorts its keys. `extra` below keeps the
  // order it was built in, with z before y.
  c.counts = {{"b", 2}, {"a", 1}};
  c.coords = {{1, -2}};
  c.extra = Json{{"z", 1}, {"y", 2.5}};
  EXPECT_EQ(write_json(to_json(c)),
            R"({"color":null,"turns":[{"user":"u","assistant":"a"}],"counts":{"a":1,"b":2},)"
            R"("coords":[[1,-2]],"extra":{"z":1,"y":2.5},"blur":10})");
}

// A command's result is encoded by moving its strings and lists out; the text
// must be the one a copy gives (strings long enough to live on the heap).
TEST(JsonRecord, MovedRecordsEncodeAsCopiedOnes) {
  // The moved strings carry this text in an optional, in list elements, as a map key and inside
  // raw JSON, so each kind of container is covered.
  const std::string long_text(40, 'x');
  Composite c;
  c.color = long_text + "c";
  c.turns = {{long_text + "u", "a"}, {"u", long_text + "a"}};
  c.counts = {{long_text, 1}};
  c.coords = {{3, 4}};
  c.extra = Json{{"z", long_text}};
  // The list holds two copies of `c` around an empty record, so unset fields go through the moving
  // route too.
  std::vector<Composite> list{c, Composite{}, c};
  // Both reference texts must be made before the moves below, as `list` is given away there.
  const std::string copied = write_json(to_json(c));
  const std::string copied_list = write_json(to_json(list));

  // Moves from a temporary copy and leaves `c` intact.
  EXPECT_EQ(write_json(to_json_moved(Composite(c))), copied);
  EXPECT_EQ(write_json(to_json_moved(std::move(list))), copied_list);
}

TEST(JsonRecord, EncodedRecordsReadBack) {
  Kinds k;
  // A quote, a line feed and a multi-byte character have to be escaped or passed through on the
  // way out and restored on the way in.
  k.s = "a\"b\n中";
  k.b = true;
  k.i32 = INT32_MIN;
  k.i64 = INT64_MIN;
  k.u8 = 255;
  k.i16 = -7;
  k.u32 = UINT32_MAX;
  k.u64 = UINT64_MAX;
  // The sum is 0.30000000000000004, not 0.3, so a writer that drops digits would fail the exact
  // comparison below.
  k.f64 = 0.1 + 0.2;
  // 1.25 is exact in binary and comes back unchanged; the harder value 0.1f is tried at the end.
  k.f32 = 1.25f;
  auto back = read_json<Kinds>(write_json(to_json(k)));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->s, k.s);
  EXPECT_EQ(back->b, k.b);
  EXPECT_EQ(back->i32, k.i32);
  EXPECT_EQ(back->i64, k.i64);
  EXPECT_EQ(back->u8, k.u8);
  EXPECT_EQ(back->i16, k.i16);
  EXPECT_EQ(back->u32, k.u32);
  EXPECT_EQ(back->u64, k.u64);
  EXPECT_EQ(back->f64, k.f64);
  EXPECT_EQ(back->f32, k.f32);

  // A float is written in its own shortest form, not in that of its double.
  k.f32 = 0.1f;
  // Widened to a double, 0.1f would be written as 0.10000000149011612.
  EXPECT_EQ(write_json(to_json(k)["f32"]), "0.1");
  // The short form is still enough to restore the same float.
  EXPECT_EQ(read_json<Kinds>(write_json(to_json(k)))->f32, 0.1f);
}

}  // namespace
}  // namespace mirelo
