/*
 * Pins the JSON reader and writer down by exact text: what a document decodes to, how a record is
 * written out, and which message, line and column a faulty body yields. Small records are
 * described by constexpr field tables, and those tables drive both read_document and
 * write_document. Faulty bodies are rows of FaultCase, grouped into suites that share one
 * parameterised test; the plain tests cover decoding, the array form, round trips, record lists,
 * bounded integers and floating-point formatting. Messages are compared whole, so a change of
 * wording, of a record's name or of its number of fields shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/reader.hpp"
#include "json/record.hpp"

namespace marrowfell::json {
namespace {

// A record with one field of every kind, to drive the engine through each path.
struct Leaf {
    // Member order matters to the aggregate initialisers in the tests: Leaf{"n", std::nullopt}
    // fills name first and note second.
    std::string name;
    std::optional<std::string> note;
    friend bool operator==(const Leaf&, const Leaf&) = default;
};

// Members stand in the same order as in kProbeFields, so a Probe written as an aggregate reads
// like the array form of the same record. The defaulted equality compares member by member, and an
// empty optional differs from one that holds an empty value.
struct Probe {
    std::string text;
    std::vector<std::string> list;
    bool flag = false;
    std::optional<std::uint64_t> count;
    std::optional<Leaf> child;
    friend bool operator==(const Probe&, const Probe&) = default;
};

// The order is part of the format: it sets the order in which keys are written and the position of
// each value when a record comes as an array, so ["n","o"] means name n and note o. Only name is
// required; an object without it fails with a missing field error.
constexpr FieldDescriptor kLeafFields[] = {
    field<&Leaf::name>("name", Presence::required),
    field<&Leaf::note>("note"),
};
// Both the name and the number of entries surface in messages such as "expected struct Leaf with 2
// elements". The record has to be defined before kProbeFields, whose child entry refers to it.
constexpr Record<Leaf> kLeaf{{"Leaf", kLeafFields}};

// A field that is not required may still refuse null: {"flag":null} is an error because flag is a
// plain bool, while null in the place of count leaves the optional empty.
constexpr FieldDescriptor kProbeFields[] = {
    field<&Probe::text>("text", Presence::required),
    field<&Probe::list>("list"),
    field<&Probe::flag>("flag"),
    field<&Probe::count>("count"),
    field<&Probe::child>("child", kLeaf),
};
constexpr Record<Probe> kProbe{{"Probe", kProbeFields}};

// The body is a whole document and the message includes the position at its end. Lines and columns
// count from 1, so the body {"text":"ab is reported at column 11, its eleventh and last byte.
struct FaultCase {
    std::string body;
    std::string message;
};

class ReaderFaults : public ::testing::TestWithParam<FaultCase> {};

// The error may be looked at only once the result is known to hold no value, hence the ASSERT
// first. The body is streamed into both checks so that a failure names the row it came from.
TEST_P(ReaderFaults, MessageAndPositionMatch) {
    const auto read = read_document(GetParam().body, kProbe);
    ASSERT_FALSE(read.has_value()) << GetParam().body;
    EXPECT_EQ(read.error().message, GetParam().message) << GetParam().body;
}

INSTANTIATE_TEST_SUITE_P(
    Strings, ReaderFaults,
    ::testing::Values(
        FaultCase{R"({"text":"ab)", "EOF while parsing a string at line 1 column 11"},
        FaultCase{
            "{\"text\":\"a\x01b\"}",
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
        // In a skipped string the control character is reported before it is taken.
        FaultCase{
            "{\"x\":\"a\x01b\"}",
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
        FaultCase{R"({"text":"a\qb"})", "invalid escape at line 1 column 12"},
        FaultCase{R"({"x":"a\qb"})", "invalid escape at line 1 column 9"},
        FaultCase{R"({"text":"\u12G4"})", "invalid escape at line 1 column 14"},
        FaultCase{R"({"text":"\u12)", "EOF while parsing a string at line 1 column 13"},
        FaultCase{R"({"text":"\)", "EOF while parsing a string at line 1 column 10"},
        FaultCase{R"({"text":"\uDC00"})",
                  "lone leading surrogate in hex escape at line 1 column 15"},
        FaultCase{R"({"text":"\uD800x"})", "unexpected end of hex escape at line 1 column 16"},
        FaultCase{R"({"text":"\uD800\u0041"})",
                  "lone leading surrogate in hex escape at line 1 column 21"}));

// A misspelt literal stops at the first byte that differs: nope fails at its o, column 10, and nul
// at the closing brace, column 12. If the text runs out first, as in tru, that is an EOF fault. A
// well-formed literal of the wrong kind is read to its end before the mismatch is reported, so
// null for flag gives column 12 and not 9.
INSTANTIATE_TEST_SUITE_P(
    Literals, ReaderFaults,
    ::testing::Values(
        FaultCase{R"({"text":nul})", "expected ident at line 1 column 12"},
        FaultCase{R"({"text":tru)", "EOF while parsing a value at line 1 column 11"},
        FaultCase{R"({"flag":nope})", "expected ident at line 1 column 10"},
        FaultCase{R"({"x":[truth]})", "expected ident at line 1 column 10"},
        FaultCase{R"({"flag":null})", "invalid type: null, expected a boolean at line 1 column 12"},
        FaultCase{R"({"flag":"yes"})",
                  "invalid type: string \"yes\", expected a boolean at line 1 column 13"},
        FaultCase{R"({"text":false})",
                  "invalid type: boolean `false`, expected a string at line 1 column 13"}));

// An integer that no longer fits is carried on as floating point: -9223372036854775808 is still
// named an integer, one lower is not, and neither is 18446744073709551616, one past the u64
// maximum. -0 goes the same way, which keeps its sign in the message. An array in place of a
// number is reported at the colon, column 20, because its bracket has only been looked at. The
// huge exponent is given up at its tenth digit, column 21.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ReaderFaults,
    ::testing::Values(
        FaultCase{R"({"text":"a","count":-1})",
                  "invalid value: integer `-1`, expected u64 at line 1 column 22"},
        FaultCase{R"({"text":"a","count":1.0})",
                  "invalid type: floating point `1.0`, expected u64 at line 1 column 23"},
        FaultCase{R"({"text":"a","count":-0})",
                  "invalid type: floating point `-0.0`, expected u64 at line 1 column 22"},
        FaultCase{R"({"text":"a","count":18446744073709551616})",
                  "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 "
                  "column 40"},
        FaultCase{R"({"text":"a","count":"5"})",
                  "invalid type: string \"5\", expected u64 at line 1 column 23"},
        FaultCase{R"({"text":"a","count":[]})",
                  "invalid type: sequence, expected u64 at line 1 column 20"},
        FaultCase{
            R"({"text":-9223372036854775808})",
            "invalid type: integer `-9223372036854775808`, expected a string at line 1 column 28"},
        FaultCase{R"({"text":-9223372036854775809})",
                  "invalid type: floating point `-9.223372036854776e18`, expected a string at line "
                  "1 column 28"},
        FaultCase{R"({"text":1e100})",
                  "invalid type: floating point `1e100`, expected a string at line 1 column 13"},
        FaultCase{R"({"text":0.00012})",
                  "invalid type: floating point `0.00012`, expected a string at line 1 column 15"},
        FaultCase{R"({"text":01})", "invalid number at line 1 column 10"},
        FaultCase{R"({"text":1.})", "invalid number at line 1 column 11"},
        FaultCase{R"({"text":1.)", "EOF while parsing a value at line 1 column 10"},
        FaultCase{R"({"text":1e})", "invalid number at line 1 column 11"},
        FaultCase{R"({"text":1e+)", "EOF while parsing a value at line 1 column 11"},
        FaultCase{R"({"text":-})", "invalid number at line 1 column 10"},
        FaultCase{R"({"text":-)", "EOF while parsing a value at line 1 column 9"},
        FaultCase{R"({"text":1e400})", "number out of range at line 1 column 13"},
        FaultCase{R"({"text":-1e99999999999})", "number out of range at line 1 column 21"},
        FaultCase{R"({"x":01})", "invalid number at line 1 column 7"},
        FaultCase{R"({"x":1.})", "invalid number at line 1 column 8"},
        FaultCase{R"({"x":-)", "invalid number at line 1 column 6"},
        FaultCase{R"({"x":1e+x})", "invalid number at line 1 column 9"}));

// Once both values of a Leaf array are read, a third is trailing characters at its first byte, 30;
// a comma and then the bracket is a trailing comma at 31; a comma and then the end of the text is
// trailing characters at the comma, 29. An object given for list is reported at column 19, before
// its brace is taken. Columns count bytes and restart on each line: in the last row the two bytes
// of the accented letter are columns 22 and 23, and the closing quote is 24.
INSTANTIATE_TEST_SUITE_P(
    Structure, ReaderFaults,
    ::testing::Values(
        FaultCase{R"({"text":"a" "b"})", "expected `,` or `}` at line 1 column 13"},
        FaultCase{R"({"text" "a"})", "expected `:` at line 1 column 9"},
        FaultCase{R"({1:2})", "key must be a string at line 1 column 2"},
        FaultCase{R"({,"text":"a"})", "key must be a string at line 1 column 2"},
        FaultCase{R"({"text":"a",})", "trailing comma at line 1 column 13"},
        FaultCase{R"({"text":"a")", "EOF while parsing an object at line 1 column 11"},
        FaultCase{R"({"text")", "EOF while parsing an object at line 1 column 7"},
        FaultCase{R"({"text":)", "EOF while parsing a value at line 1 column 8"},
        FaultCase{R"({"text":"a",)", "EOF while parsing a value at line 1 column 12"},
        FaultCase{R"({"text":"a"} x)", "trailing characters at line 1 column 14"},
        FaultCase{R"({"text":"a"}{})", "trailing characters at line 1 column 13"},
        FaultCase{R"({"text":"a","list":["a" "b"]})", "expected `,` or `]` at line 1 column 25"},
        FaultCase{R"({"text":"a","list":["a",]})", "trailing comma at line 1 column 25"},
        FaultCase{R"({"text":"a","list":["a")", "EOF while parsing a list at line 1 column 23"},
        FaultCase{R"({"text":"a","list":[)", "EOF while parsing a list at line 1 column 20"},
        FaultCase{R"({"text":"a","list":"a"})",
                  "invalid type: string \"a\", expected a sequence at line 1 column 22"},
        FaultCase{R"({"text":"a","list":{}})",
                  "invalid type: map, expected a sequence at line 1 column 19"},
        FaultCase{R"({"text":"a","child":{}})", "missing field `name` at line 1 column 22"},
        FaultCase{R"({"text":"a","child":[]})",
                  "invalid length 0, expected struct Leaf with 2 elements at line 1 column 22"},
        FaultCase{R"({"text":"a","child":["n","o","p"]})",
                  "trailing characters at line 1 column 30"},
        FaultCase{R"({"text":"a","child":["n","o", ]})", "trailing comma at line 1 column 31"},
        FaultCase{R"({"text":"a","child":["n","o",)", "trailing characters at line 1 column 29"},
        FaultCase{R"({"text":"a","child":["n","o")",
                  "EOF while parsing a list at line 1 column 28"},
        FaultCase{R"({"text":"a","child":["n" "o"]})", "expected `,` or `]` at line 1 column 26"},
        FaultCase{R"({"text":"a","child":5})",
                  "invalid type: integer `5`, expected struct Leaf at line 1 column 21"},
        FaultCase{R"({"text":"a","text":"b"})", "duplicate field `text` at line 1 column 18"},
        // The reader has looked past the blanks after the repeated key when it stops.
        FaultCase{R"({"text":"a","text"  :"b"})", "duplicate field `text` at line 1 column 20"},
        FaultCase{R"([])",
                  "invalid length 0, expected struct Probe with 5 elements at line 1 column 2"},
        FaultCase{R"(["a",[],true,5,null,6])", "trailing characters at line 1 column 21"},
        FaultCase{R"([null])", "invalid type: null, expected a string at line 1 column 5"},
        FaultCase{"{\n\"text\":\n  x}", "expected value at line 3 column 3"},
        FaultCase{
            "{\"text\":\"a\",\n\"count\":\"a\\\"b\\n\\u0007\xC3\xA9\"}",
            "invalid type: string \"a\\\"b\\n\\u{7}\xC3\xA9\", expected u64 at line 2 column 24"}));

// The value of an unknown key is dropped, but its syntax is still checked. Some faults are worded
// differently from those in fields that are read: a comma before the closing bracket is "expected
// value" here and "trailing comma" in list. These bodies also lack the required text, yet the
// syntax fault is the one expected, since it is met first.
INSTANTIATE_TEST_SUITE_P(
    Skipped, ReaderFaults,
    ::testing::Values(
        FaultCase{R"({"x":[1,]})", "expected value at line 1 column 9"},
        FaultCase{R"({"x":{"a":1,}})", "key must be a string at line 1 column 13"},
        FaultCase{R"({"x":{"a" 1}})", "expected `:` at line 1 column 11"},
        FaultCase{R"({"x":{"a"})", "expected `:` at line 1 column 10"},
        FaultCase{R"({"x":{"a")", "EOF while parsing an object at line 1 column 9"},
        FaultCase{R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
        FaultCase{R"({"x":{"a":1 "b":2}})", "expected `,` or `}` at line 1 column 13"},
        FaultCase{R"({"x":[}])", "expected value at line 1 column 7"},
        FaultCase{R"({"x":)", "EOF while parsing a value at line 1 column 5"},
        FaultCase{R"({"x":{)", "EOF while parsing an object at line 1 column 6"},
        FaultCase{R"({"x":@})", "expected value at line 1 column 6"},
        // The end of the text inside a skipped number, or after a comma
        // in a skipped container, is named as the skip names it.
        FaultCase{R"({"x":1.)", "invalid number at line 1 column 7"},
        FaultCase{R"({"x":1e+)", "invalid number at line 1 column 8"},
        FaultCase{R"({"x":[1,)", "EOF while parsing a value at line 1 column 8"},
        FaultCase{R"({"x":{"a":1,)", "EOF while parsing an object at line 1 column 12"}));

// Blanks and a line break stand between the tokens, and the keys of child come in the reverse of
// their table order, so neither layout nor key order may affect the result.
TEST(Reader, ReadsEveryKindAndDecodesEscapes) {
    const auto read = read_document(
        R"( { "text" : "a\"\\\/\b\f\n\r\t\u00e9\uD83D\uDE00" , "list" : [ "x" , "" ] ,
            "flag" : true , "count" : 18446744073709551615 , "child" : { "note" : null , "name" : "n" } } )",
        kProbe);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(read->text, "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(read->list, (std::vector<std::string>{"x", ""}));
    EXPECT_TRUE(read->flag);
    // The largest u64 has to arrive as an exact integer; a detour through double would round it.
    EXPECT_EQ(read->count, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(read->child, (Leaf{"n", std::nullopt}));
}

// Value i of the array belongs to entry i of the field table, and the same holds for the nested
// Leaf.
TEST(Reader, ArrayFormTreatsNullAndMissingTrailingValuesAsAbsent) {
    const auto full = read_document(R"(["t",["a"],true,7,["n","o"]])", kProbe);
    ASSERT_TRUE(full.has_value()) << full.error().message;
    EXPECT_EQ(*full, (Probe{"t", {"a"}, true, 7, Leaf{"n", "o"}}));

    // Four values for five fields: null leaves count empty and child gets no value at all.
    // Stopping early works because the field left over is not required; with [] the required text
    // is missing and the read fails with invalid length 0.
    const auto shortened = read_document(R"(["t",[],false,null])", kProbe);
    ASSERT_TRUE(shortened.has_value()) << shortened.error().message;
    EXPECT_EQ(*shortened, (Probe{"t", {}, false, std::nullopt, std::nullopt}));
}

// The string mixes characters with a short escape, a control character without one, and a
// non-ASCII letter, so that writer and reader must agree on each treatment.
TEST(Reader, WrittenRecordsReadBackUnchanged) {
    const Probe probe{"quote \" slash \\ tab \t bell \x07 \xC3\xA9",
                      {"a", "b"},
                      true,
                      42,
                      Leaf{"n", std::nullopt}};
    const std::string text = write_document(probe, kProbe);
    EXPECT_EQ(text,
              "{\n"
              "  \"text\": \"quote \\\" slash \\\\ tab \\t bell \\u0007 \xC3\xA9\",\n"
              "  \"list\": [\n"
              "    \"a\",\n"
              "    \"b\"\n"
              "  ],\n"
              "  \"flag\": true,\n"
              "  \"count\": 42,\n"
              "  \"child\": {\n"
              "    \"name\": \"n\",\n"
              "    \"note\": null\n"
              "  }\n"
              "}");
    const auto read = read_document(text, kProbe);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, probe);

    // Default values are written out and not omitted; an empty list stays on one line.
    EXPECT_EQ(write_document(Probe{}, kProbe),
              "{\n  \"text\": \"\",\n  \"list\": [],\n  \"flag\": false,\n  \"count\": null,\n"
              "  \"child\": null\n}");
}

// A list of records and a bounded integer, the two kinds only some records use.
struct Shelf {
    // A plain vector, not an optional one: null is refused for it, and a Shelf without leaves is
    // written with [].
    std::vector<Leaf> leaves;
    std::optional<std::uint64_t> share;
    friend bool operator==(const Shelf&, const Shelf&) = default;
};
// In a list field the nested record describes each element. The 100 is the largest value accepted
// for share, itself included: 100 is read and 101 is an invalid value.
constexpr FieldDescriptor kShelfFields[] = {
    field<&Shelf::leaves>("leaves", kLeaf),
    field<&Shelf::share>("share", 100),
};
constexpr Record<Shelf> kShelf{{"Shelf", kShelfFields}};

TEST(Reader, RecordListsAndBoundedIntegers) {
    const Shelf shelf{{Leaf{"a", std::nullopt}, Leaf{"b", "c"}}, 100};
    const std::string text = write_document(shelf, kShelf);
    const auto read = read_document(text, kShelf);
    ASSERT_TRUE(read.has_value()) << read.error().message << "\n" << text;
    EXPECT_EQ(*read, shelf);
    EXPECT_EQ(write_document(Shelf{}, kShelf), "{\n  \"leaves\": [],\n  \"share\": null\n}");

    // The outer array is the Shelf, its first value the list of leaves and its second the share.
    // Within the list one leaf comes as an array without its note and the other as an object, so
    // the two forms may be mixed freely.
    const auto array_form = read_document(R"([[["x"],{"name":"y"}],0])", kShelf);
    ASSERT_TRUE(array_form.has_value()) << array_form.error().message;
    EXPECT_EQ(*array_form, (Shelf{{Leaf{"x", std::nullopt}, Leaf{"y", std::nullopt}}, 0}));

    // These rows stand apart from ReaderFaults because that test reads with kProbe, and these
    // bodies need kShelf.
    const std::pair<const char*, const char*> faults[] = {
        {R"({"share":101})",
         "invalid value: integer `101`, expected an integer from 0 to 100 at line 1 column 12"},
        {R"({"leaves":[{"name":"a"},{}]})", "missing field `name` at line 1 column 26"},
        {R"({"leaves":[{"name":"a"},]})", "trailing comma at line 1 column 25"},
        {R"({"leaves":["a"]})",
         "invalid type: string \"a\", expected struct Leaf at line 1 column 14"},
        {R"({"leaves":null})", "invalid type: null, expected a sequence at line 1 column 14"},
    };
    // A body that is accepted by mistake ends the test here, while a wrong message only fails its
    // own row and lets the others run.
    for (const auto& [body, message] : faults) {
        const auto faulty = read_document(body, kShelf);
        ASSERT_FALSE(faulty.has_value()) << body;
        EXPECT_EQ(faulty.error().message, message) << body;
    }
}

// The digits are the fewest that read back as the same double. The switch of notation lies between
// 1e15, written in full, and 1e16 at the upper end, and between 0.00001 and 1e-6 at the lower.
// Whole values in plain notation keep their .0, so in a message they cannot be taken for integers.
TEST(Reader, FloatingPointIsShownInItsShortestForm) {
    const std::pair<double, const char*> cases[] = {
        {1.5, "1.5"},
        {100.0, "100.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.2345678901234568e17, "1.2345678901234568e17"},
        {1e100, "1e100"},
        {0.001, "0.001"},
        {0.0001, "0.0001"},
        {1e-5, "0.00001"},
        {1e-6, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-2.5, "-2.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {5e-324, "5e-324"},
    };
    // Comparing text and not numbers is what tells -0.0 from 0.0, which are equal as doubles.
    for (const auto& [value, text] : cases) EXPECT_EQ(format_floating(value), text) << value;
}

}  // namespace
}  // namespace marrowfell::json
