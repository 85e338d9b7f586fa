/*
 * Pins down how the manifest reader accepts, refuses and reports JSON documents. Tables of faulty
 * bodies go through one parameterised test, which decodes the bytes, parses them and compares the
 * whole message with its line and column; small helpers wrap a fragment in an otherwise complete
 * manifest, so that a fault can come just from the fragment. The remaining tests parse good
 * documents and look at the resulting fields, and the last one applies the rule for choosing a
 * download address to a component built by hand.
 */
#include "app/manifest.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/utf8.hpp"

namespace marrowfell::app {
namespace {

struct FaultCase {
    std::string body;
    std::string message;
};

// Every message in full: the fault, then where the reader found it.
class ManifestFaults : public ::testing::TestWithParam<FaultCase> {};

// Lines count from 1 and columns are bytes taken from the current line, so an empty body fails at
// column 0. A string, number, boolean or null of the wrong type is placed at its last byte: the 1
// in {"client":{"version":1 is byte 22. A list or object is placed just before its opening
// bracket, and a missing field at the closing brace.
TEST_P(ManifestFaults, ReportsTheFirstFaultWithItsPosition) {
    const auto parsed = parse_latest_versions(decode_utf8_lossy(GetParam().body));
    // The assertion has to stop the test here, because error() may not be called on a result that
    // holds a value.
    ASSERT_FALSE(parsed.has_value()) << GetParam().body;
    EXPECT_EQ(parsed.error().message, GetParam().message) << GetParam().body;
}

// Objects may also be written as lists with their fields in order, which gives the "invalid
// length" cases. A client list has eleven places, so its twelfth value, which starts at column 65,
// counts as trailing characters. A null still uses up its key: "url":null followed by "url":"x" is
// a duplicate. Keys are matched by case, so "Client" leaves client missing.
INSTANTIATE_TEST_SUITE_P(
    Documents, ManifestFaults,
    ::testing::Values(
        FaultCase{"", "EOF while parsing a value at line 1 column 0"},
        FaultCase{"   \n  ", "EOF while parsing a value at line 2 column 2"},
        FaultCase{"<html>", "expected value at line 1 column 1"},
        FaultCase{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        FaultCase{"\"x\"",
                  "invalid type: string \"x\", expected struct LatestVersions at line 1 column 3"},
        FaultCase{R"({"updated":"x"})", "missing field `client` at line 1 column 15"},
        FaultCase{"{}", "missing field `client` at line 1 column 2"},
        FaultCase{R"({"client":{"version":"1"}})", "missing field `updated` at line 1 column 26"},
        FaultCase{R"({"Client":{"version":"1"},"updated":""})",
                  "missing field `client` at line 1 column 39"},
        FaultCase{R"({"client":{"version":1},"updated":""})",
                  "invalid type: integer `1`, expected a string at line 1 column 22"},
        FaultCase{R"({"client":null,"updated":""})",
                  "invalid type: null, expected struct VersionInfo at line 1 column 14"},
        FaultCase{R"({"client":{"version":"1","macos-x64":[]},"updated":""})",
                  "invalid length 0, expected struct PlatformVersionInfo with 7 elements at line 1 "
                  "column 39"},
        FaultCase{R"({"client":{"version":"1","url":null,"url":"x"},"updated":""})",
                  "duplicate field `url` at line 1 column 41"},
        FaultCase{R"({"client":{"version": {}},"updated":""})",
                  "invalid type: map, expected a string at line 1 column 22"},
        FaultCase{R"({"client":{"version":"1"},"updated":"",})",
                  "trailing comma at line 1 column 40"},
        FaultCase{
            R"([{"version":"1"},null,null,null])",
            "invalid length 4, expected struct LatestVersions with 6 elements at line 1 column 32"},
        FaultCase{"{\"client\":{\"version\":\"\xFF\",\"url\":1},\"updated\":\"\"}",
                  "invalid type: integer `1`, expected a string at line 1 column 34"},
        FaultCase{R"({"client":{"version":"1"},"updated":"","x":[[[[)",
                  "EOF while parsing a list at line 1 column 47"},
        // Faults positioned on later lines count columns from the line's start.
        FaultCase{"{\n  \"client\": {\"version\": \"1\"},\n  \"updated\": 5\n}",
                  "invalid type: integer `5`, expected a string at line 3 column 14"},
        FaultCase{"{\"client\":{\"version\":\"1\"},\"updated\":\"\"}\n\n x",
                  "trailing characters at line 3 column 2"},
        FaultCase{"{\"client\":{\"version\":\"1\"},\"updated\":\"\"\n",
                  "EOF while parsing an object at line 2 column 0"},
        // A platform entry with update_url but no url.
        FaultCase{R"({"client":{"version":"1","macos-x64":{"update_url":"u"}},"updated":""})",
                  "missing field `url` at line 1 column 55"},
        FaultCase{
            R"({"client":{"version":"1"},"ffmpeg-windows-x64":{"version":"6","url":"u","files":null},"updated":""})",
            "invalid type: null, expected a sequence at line 1 column 84"},
        FaultCase{
            R"({"client":{"version":"1"},"ffmpeg-windows-x64":{"version":"6","url":"u","files":["a",null]},"updated":""})",
            "invalid type: null, expected a string at line 1 column 89"},
        FaultCase{
            R"({"client":{"version":"1"},"ffmpeg-windows-x64":{"version":"6","url":"u"},"updated":""})",
            "missing field `files` at line 1 column 72"},
        FaultCase{R"({"client":{"version":"1"},"launcher":true,"updated":""})",
                  "invalid type: boolean `true`, expected struct VersionInfo at line 1 column 41"},
        FaultCase{R"({"client":{"version":-1},"updated":""})",
                  "invalid type: integer `-1`, expected a string at line 1 column 23"},
        FaultCase{R"({"client":{"version":1.5e3},"updated":""})",
                  "invalid type: floating point `1500.0`, expected a string at line 1 column 26"},
        FaultCase{R"({"client":{"version":["1"]},"updated":""})",
                  "invalid type: sequence, expected a string at line 1 column 21"},
        FaultCase{
            R"({"client":["1","u","v",null,null,null,null,null,null,null,false,null],"updated":""})",
            "trailing characters at line 1 column 65"},
        FaultCase{R"({"client":["1","u","v",null,null,null,null,null,null,],"updated":""})",
                  "trailing comma at line 1 column 54"}));

// A manifest whose linux-x64 client entry holds `fields` after its url.
std::string with_entry_fields(const std::string& fields) {
    // The text before `fields` is 48 bytes long, so a fragment starts at column 49. With
    // "size":1.5 the key and colon reach column 55 and the number ends at 58, the column its
    // message gives.
    return R"({"client":{"version":"1","linux-x64":{"url":"u",)" + fields + R"(}},"updated":""})";
}

// Sixteen digits four times over, in lower case. Cutting the first or adding one more gives the
// lengths 63 and 65 on either side of the limit.
const std::string kHex64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A hash must be exactly 64 hexadecimal digits: 63, 65, a g in the last place and a leading blank
// all fail, and nothing is trimmed. For a size, -1 is an integer with a bad value, while
// 18446744073709551616, one more than 64 bits can hold, is read as floating point and so has the
// wrong type.
INSTANTIATE_TEST_SUITE_P(
    BuildSizeAndHash, ManifestFaults,
    ::testing::Values(
        FaultCase{with_entry_fields(R"("sha256":")" + kHex64.substr(1) + R"(")"),
                  "invalid value: string \"" + kHex64.substr(1) +
                      "\", expected 64 hexadecimal digits at line 1 column 122"},
        FaultCase{with_entry_fields(R"("sha256":")" + kHex64.substr(1) + R"(g")"),
                  "invalid value: string \"" + kHex64.substr(1) +
                      "g\", expected 64 hexadecimal digits at line 1 column 123"},
        FaultCase{with_entry_fields(R"("sha256":")" + kHex64 + R"(0")"),
                  "invalid value: string \"" + kHex64 +
                      "0\", expected 64 hexadecimal digits at line 1 column 124"},
        FaultCase{with_entry_fields(R"("sha256":" )" + kHex64 + R"(")"),
                  "invalid value: string \" " + kHex64 +
                      "\", expected 64 hexadecimal digits at line 1 column 124"},
        FaultCase{with_entry_fields(R"("sha256":"")"),
                  "invalid value: string \"\", expected 64 hexadecimal digits at line 1 column 59"},
        FaultCase{with_entry_fields(R"("sha256":64)"),
                  "invalid type: integer `64`, expected a string at line 1 column 59"},
        FaultCase{with_entry_fields(R"("sha256":[")" + kHex64 + R"("])"),
                  "invalid type: sequence, expected a string at line 1 column 57"},
        FaultCase{with_entry_fields(R"("size":"12")"),
                  "invalid type: string \"12\", expected u64 at line 1 column 59"},
        FaultCase{with_entry_fields(R"("size":-1)"),
                  "invalid value: integer `-1`, expected u64 at line 1 column 57"},
        FaultCase{with_entry_fields(R"("size":18446744073709551616)"),
                  "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 "
                  "column 75"},
        FaultCase{with_entry_fields(R"("size":1.5)"),
                  "invalid type: floating point `1.5`, expected u64 at line 1 column 58"},
        FaultCase{R"({"client":{"version":"1"},"updated":"","expires":1700000000})",
                  "invalid type: integer `1700000000`, expected a string at line 1 column 59"}));

// A client component holding `fields` before its version.
std::string with_component_fields(const std::string& fields) {
    // The fragment starts at column 12, after 11 bytes. The version follows it, so a fault in the
    // fragment is met before the component is complete.
    return R"({"client":{)" + fields + R"(,"version":"1"},"updated":""})";
}

// The key and its opening bracket take ten more bytes, so the patch's brace stands at column 59.
std::string with_delta(const std::string& delta) {
    return with_entry_fields(R"("deltas":[)" + delta + "]");
}

// A patch must have its starting hash and its size, where a build may leave its size and hash out.
// A percent of 101 is a good integer outside 0 to 100, while -1 already fails as a u64, hence the
// two wordings. The start of a rollout must be an RFC 3339 time at the moment of reading, which is
// stricter than the rule for `expires`.
INSTANTIATE_TEST_SUITE_P(
    DeltasAndRollout, ManifestFaults,
    ::testing::Values(
        FaultCase{with_delta(R"({"url":"p","size":1,"sha256":")" + kHex64 + R"("})"),
                  "missing field `from_sha256` at line 1 column 154"},
        FaultCase{with_delta(R"({"from_sha256":")" + kHex64 + R"(","url":"p","sha256":")" + kHex64 +
                             R"("})"),
                  "missing field `size` at line 1 column 226"},
        FaultCase{
            with_delta(R"({"from_sha256":"x","url":"p","size":1,"sha256":")" + kHex64 + R"("})"),
            "invalid value: string \"x\", expected 64 hexadecimal digits at line 1 column 76"},
        FaultCase{with_entry_fields(R"("deltas":{})"),
                  "invalid type: map, expected a sequence at line 1 column 57"},
        FaultCase{with_component_fields(R"("rollout":{"percent":101})"),
                  "invalid value: integer `101`, expected an integer from 0 to 100 at line 1 "
                  "column 35"},
        FaultCase{with_component_fields(R"("rollout":{"percent":-1})"),
                  "invalid value: integer `-1`, expected u64 at line 1 column 34"},
        FaultCase{with_component_fields(R"("rollout":{"percent":12.5})"),
                  "invalid type: floating point `12.5`, expected u64 at line 1 column 36"},
        FaultCase{with_component_fields(R"("rollout":{"percent":"10"})"),
                  "invalid type: string \"10\", expected u64 at line 1 column 36"},
        FaultCase{with_component_fields(R"("rollout":{"start":"2027-01-01T00:00:00Z"})"),
                  "missing field `percent` at line 1 column 53"},
        FaultCase{with_component_fields(R"("rollout":{"percent":5,"start":"tomorrow"})"),
                  "invalid value: string \"tomorrow\", expected an RFC 3339 time at line 1 "
                  "column 52"},
        FaultCase{with_component_fields(R"("critical":1)"),
                  "invalid type: integer `1`, expected a boolean at line 1 column 23"}));

TEST(Manifest, ReadsBuildSizeAndHashAsWritten) {
    // The same digits as kHex64 in capitals. The reader must keep them as written, so whoever
    // compares hashes has to allow for either case.
    const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
    // The rows hold both ends of the range, 0 and the largest 64-bit number. A size of 0 is a
    // value and not the same as an absent one, whereas null counts as absent. The last row has
    // just an unknown key.
    const struct {
        std::string fields;
        std::optional<std::uint64_t> size;
        std::optional<std::string> sha256;
    } rows[] = {
        {R"("size":0,"sha256":")" + kHex64 + R"(")", 0, kHex64},
        {R"("sha256":")" + upper + R"(","size":18446744073709551615)", UINT64_MAX, upper},
        {R"("size":null,"sha256":null)", std::nullopt, std::nullopt},
        {"\"x\":1", std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        const auto parsed = parse_latest_versions(with_entry_fields(row.fields));
        // The streamed text is built just when the assertion fails, so error() is not called on a
        // good result.
        ASSERT_TRUE(parsed.has_value()) << row.fields << ": " << parsed.error().message;
        ASSERT_TRUE(parsed->client.linux_x64.has_value());
        EXPECT_EQ(parsed->client.linux_x64->url, "u") << row.fields;
        EXPECT_EQ(parsed->client.linux_x64->size, row.size) << row.fields;
        EXPECT_EQ(parsed->client.linux_x64->sha256, row.sha256) << row.fields;
    }
}

TEST(Manifest, ReadsDeltasRolloutAndCriticalMark) {
    // A second hash, different from kHex64. The two patches use the pair in opposite order, so a
    // reader that mixed up from_sha256 and sha256 would be caught.
    const std::string other(64, 'e');
    const auto parsed = parse_latest_versions(
        R"({"client":{"version":"1.4.2","rollout":{"percent":10,"start":"2027-01-01T00:00:00Z",)"
        R"("hours":48},"critical":true,"linux-x64":{"url":"u","size":3,"sha256":")" +
        kHex64 + R"(","content_size":9,"content_sha256":")" + kHex64 +
        R"(","deltas":[{"from_sha256":")" + other + R"(","url":"d1","size":2,"sha256":")" + kHex64 +
        R"("},{"from_sha256":")" + kHex64 + R"(","url":"d2","size":0,"sha256":")" + other +
        R"("}]}},"updated":""})");
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    // This reference and `entry` below point into `parsed`, which has to outlive them.
    const VersionInfo& client = parsed->client;
    ASSERT_TRUE(client.rollout.has_value());
    EXPECT_EQ(client.rollout->percent, 10u);
    EXPECT_EQ(client.rollout->start, "2027-01-01T00:00:00Z");
    EXPECT_EQ(client.rollout->hours, 48u);
    EXPECT_TRUE(client.critical);
    const PlatformVersionInfo& entry = *client.linux_x64;
    EXPECT_EQ(entry.content_size, 9u);
    EXPECT_EQ(entry.content_sha256, kHex64);
    // The count is asserted before the elements are read, since indexing past the end of a vector
    // is undefined. The patches must keep the order of the document.
    ASSERT_EQ(entry.deltas.size(), 2u);
    EXPECT_EQ(entry.deltas[0].from_sha256, other);
    EXPECT_EQ(entry.deltas[0].url, "d1");
    EXPECT_EQ(entry.deltas[0].size, 2u);
    EXPECT_EQ(entry.deltas[1].url, "d2");
    EXPECT_EQ(entry.deltas[1].sha256, other);

    // Without the new keys nothing of them is assumed.
    const auto plain = parse_latest_versions(with_entry_fields(R"("size":1)"));
    ASSERT_TRUE(plain.has_value()) << plain.error().message;
    EXPECT_FALSE(plain->client.rollout.has_value());
    EXPECT_FALSE(plain->client.critical);
    // Absent patches give an empty list and not an empty optional, so callers can loop over it
    // without a test.
    EXPECT_TRUE(plain->client.linux_x64->deltas.empty());
    EXPECT_FALSE(plain->client.linux_x64->content_sha256.has_value());
}

TEST(Manifest, ReadsExpiryAsWrittenWhateverItsForm) {
    // Only the signed update check reads the time, so any text passes here.
    for (const std::string expires : {"2027-01-31T12:00:00Z", "next tuesday", ""}) {
        const auto parsed = parse_latest_versions(R"({"client":{"version":"1"},"updated":"",)"
                                                  R"("expires":")" +
                                                  expires + R"("})");
        ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
        // For the third text this means a value that is present and empty, which the absent case
        // after the loop must not be confused with.
        EXPECT_EQ(parsed->expires, expires);
    }
    const auto absent = parse_latest_versions(R"({"client":{"version":"1"},"updated":""})");
    ASSERT_TRUE(absent.has_value()) << absent.error().message;
    EXPECT_EQ(absent->expires, std::nullopt);
}

TEST(Manifest, ReadsTheFullDocument) {
    const auto parsed = parse_latest_versions(R"({
      "client": {
        "version": "1.4.2",
        "url": "https://cdn/client/1.4.2/universal",
        "macos-x64": { "url": "https://cdn/client/1.4.2/macos-x64" },
        "macos-arm64": {
          "url": "https://cdn/client/1.4.2/macos-arm64",
          "update_url": "https://cdn/client/1.4.2/macos-arm64-update"
        },
        "windows-x64": null
      },
      "launcher": {
        "version": "0.0.70",
        "macos-x64": { "url": "https://cdn/launcher/0.0.70/macos-x64" }
      },
      "ffmpeg-windows-x64": {
        "version": "6.1",
        "url": "https://cdn/ffmpeg/6.1/windows-x64",
        "files": ["ffmpeg.exe", "av\u00e9.dll"]
      },
      "updated": "2024-05-01"
    })");
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(parsed->client.version, "1.4.2");
    EXPECT_EQ(parsed->client.url, "https://cdn/client/1.4.2/universal");
    // The document says null for this platform, which reads the same as leaving the entry out.
    EXPECT_FALSE(parsed->client.windows_x64.has_value());
    ASSERT_TRUE(parsed->client.macos_arm64.has_value());
    EXPECT_EQ(parsed->client.macos_arm64->update_url,
              "https://cdn/client/1.4.2/macos-arm64-update");
    // The component has an address of its own as well; the platform's entry goes before it.
    EXPECT_EQ(download_url(parsed->client, "macos-x64"), "https://cdn/client/1.4.2/macos-x64");
    // The launcher is optional in the document, so it is asserted before being dereferenced.
    ASSERT_TRUE(parsed->launcher.has_value());
    EXPECT_EQ(parsed->launcher->version, "0.0.70");
    EXPECT_EQ(download_url(*parsed->launcher, "macos-x64"),
              "https://cdn/launcher/0.0.70/macos-x64");
    ASSERT_TRUE(parsed->ffmpeg_windows_x64.has_value());
    EXPECT_EQ(parsed->ffmpeg_windows_x64->files,
              (std::vector<std::string>{"ffmpeg.exe", "av\xC3\xA9.dll"}));
    EXPECT_FALSE(parsed->ffmpeg_windows_arm64.has_value());
    EXPECT_EQ(parsed->updated, "2024-05-01");
}

TEST(Manifest, SmallestDocumentLeavesEverythingOptionalAbsent) {
    // The same content in four forms: optional keys left out, the launcher as null, the client as
    // a list with just its version, and the whole document as a list. That last list has five of
    // the six places, so the final one, `expires`, may be missing, while the four values in the
    // fault table are too few. Required texts must be present but may be empty.
    for (const char* body : {R"({"client":{"version":""},"updated":""})",
                             R"({"client":{"version":""},"launcher":null,"updated":""})",
                             R"({"client":[""],"updated":""})", R"([[""],null,null,null,""])"}) {
        const auto parsed = parse_latest_versions(body);
        ASSERT_TRUE(parsed.has_value()) << body << ": " << parsed.error().message;
        EXPECT_EQ(parsed->client.version, "");
        EXPECT_FALSE(parsed->launcher.has_value()) << body;
        EXPECT_FALSE(parsed->ffmpeg_windows_x64.has_value()) << body;
        // With neither a platform entry nor an address on the component there is nothing to
        // download, and the result is empty rather than an error.
        EXPECT_EQ(download_url(parsed->client, "macos-x64"), std::nullopt) << body;
    }
}

TEST(Manifest, SkipsExtraKeysAtEveryLevelWhateverTheyHold) {
    // Skipped values must still be read properly to find where they end, so they hold nesting, a
    // number with an exponent and the escapes of JSON. "Client" differs in case and is therefore
    // an extra key, and its number for a version does no harm.
    const auto parsed = parse_latest_versions(R"({
      "extra": [{"a": [1, -2.5e-3, true, false, null, {"b": "\"\\\/\b\f\n\r\t\u00e9"}]}, {}],
      "client": {"version": "2", "x": 12, "macos-x64": {"url": "u", "y": null}},
      "Client": {"version": 5},
      "updated": "now", "z": "tail"
    })");
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(parsed->client.version, "2");
    EXPECT_EQ(download_url(parsed->client, "macos-x64"), "u");
}

TEST(Manifest, SkipsDeeplyNestedExtraValuesWithoutRecursion) {
    // A hundred thousand levels would be likely to exhaust the stack if each one cost a function
    // call, so the reader has to keep track of open brackets in some other way.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // The same depth with objects: each round opens one and names its key, the 1 is the innermost
    // value, and as many closing braces follow.
    const std::string objects = [] {
        std::string text;
        for (int i = 0; i < 100000; ++i) text += "{\"k\":";
        text += "1";
        text += std::string(100000, '}');
        return text;
    }();
    for (const std::string& extra : {deep, objects}) {
        // The extra value stands after the version, and `updated` comes after it, so the skip has
        // to end at exactly the right bracket for the document to parse.
        const auto parsed = parse_latest_versions(R"({"client":{"version":"1","x":)" + extra +
                                                  R"(},"updated":""})");
        ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
        EXPECT_EQ(parsed->client.version, "1");
    }
    // Depth alone is no fault, but the missing end is. The text before the brackets is 5 bytes
    // long and 100000 brackets follow, which gives column 100005.
    const auto unclosed = parse_latest_versions(R"({"x":)" + std::string(100000, '['));
    ASSERT_FALSE(unclosed.has_value());
    EXPECT_EQ(unclosed.error().message, "EOF while parsing a list at line 1 column 100005");
}

TEST(Manifest, KeysAreComparedAfterEscapesAreDecoded) {
    const auto parsed = parse_latest_versions(R"({"\u0063lient":{"version":"1"},"updated":""})");
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(parsed->client.version, "1");
}

TEST(Manifest, DownloadAddressRule) {
    // The component is filled in step by step, from the weakest source of an address to the
    // strongest: its url, its update_url, the platform entry's url, and that entry's update_url.
    VersionInfo component;
    EXPECT_EQ(download_url(component, "macos-x64"), std::nullopt);
    component.url = "component-url";
    EXPECT_EQ(download_url(component, "macos-x64"), "component-url");
    component.update_url = "component-update";
    EXPECT_EQ(download_url(component, "macos-x64"), "component-update");
    // An entry for another platform changes nothing.
    component.linux_x64 = PlatformVersionInfo{"linux-url", std::nullopt};
    EXPECT_EQ(download_url(component, "macos-x64"), "component-update");
    // The entry has just a url, yet it goes before the component's update_url: having an entry for
    // the platform counts for more than the kind of address.
    EXPECT_EQ(download_url(component, "linux-x64"), "linux-url");
    component.macos_x64 = PlatformVersionInfo{"entry-url", std::nullopt};
    EXPECT_EQ(download_url(component, "macos-x64"), "entry-url");
    component.macos_x64->update_url = "entry-update";
    EXPECT_EQ(download_url(component, "macos-x64"), "entry-update");
    // The result points at the entry inside the component and not at a copy, so it must not be
    // used after the component is gone.
    EXPECT_EQ(component.platform("macos-x64"), &*component.macos_x64);
    // A known platform without an entry and a name the reader does not know both give a null
    // pointer, so callers cannot tell them apart and must test before use.
    EXPECT_EQ(component.platform("windows-x64"), nullptr);
    EXPECT_EQ(component.platform("solaris-sparc"), nullptr);
}

}  // namespace
}  // namespace marrowfell::app
