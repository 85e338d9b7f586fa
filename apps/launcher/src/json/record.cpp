/*
 * Turns JSON text into C++ records and records back into text, with a RecordLayout table deciding
 * at run time which value goes where. Reading makes one pass with one Reader cursor: record()
 * picks the object or array form, members() or elements() pair values with fields, and value()
 * dispatches on the field's kind, returning to record() for nested records. Values go straight
 * into the caller's object through the field's engage function. The first fault travels back up as
 * a return value, gets a position if it has none, and is turned into an Error last. Writing is a
 * separate pair of mutually recursive functions that reach values through view.
 */
#include "json/record.hpp"

#include <cassert>
#include <charconv>

#include "json/reader.hpp"
#include "json/string_escape.hpp"

namespace marrowfell::json {
namespace {

template <class T>
T& slot(const FieldDescriptor& field, void* owner) {
    // More than a cast: engage emplaces an optional member, so the optional is no longer empty
    // afterwards. The cast from void* is unchecked, so T must be the type that belongs to the
    // field's kind; the cases in value() keep the two in step.
    return *static_cast<T*>(field.engage(owner));
}

// Holds the state of one reading: the cursor and a key buffer. Every method continues from where
// the previous one left the cursor, so their order follows the grammar, and a method that returns
// a fault leaves the cursor in the middle of the text.
class RecordReader {
public:
    explicit RecordReader(std::string_view text) : reader_(text) {}

    Read<void> document(const RecordLayout& layout, void* target) {
        if (auto read = record(layout, target); !read) return read;
        // Whitespace may follow the record but nothing else may: `{} x` fails with the offset of
        // the `x`.
        if (reader_.peek_non_space() != Reader::kEnd) {
            return std::unexpected(reader_.fault_at_next("trailing characters"));
        }
        return {};
    }

    // The reader works out line and column from the fault's offset, so this must run on the same
    // reader that produced the fault.
    Error to_error(const Fault& fault) const { return reader_.to_error(fault); }

private:
    // An object or its array form. Record-level faults are placed only after the
    // closing bracket has been looked at (and taken when it stands there), so a
    // missing key is reported at the closing brace.
    Read<void> record(const RecordLayout& layout, void* target) {
        const int c = reader_.peek_non_space();
        if (c == Reader::kEnd) return fail_next("EOF while parsing a value");
        if (c == '{') {
            reader_.bump();
            const auto read = members(layout, target);
            // Runs even when members() failed, because it moves the cursor that place() reads. For
            // `{}` with a required key missing, it takes the `}` and the fault gets offset 2. When
            // both calls fail, the fault from members() is the one returned. A nested record
            // places its own fault here, so the outer record passes it on unchanged.
            const auto closed = close_object();
            if (!read) return std::unexpected(reader_.place(read.error()));
            return closed;
        }
        if (c == '[') {
            reader_.bump();
            const auto read = elements(layout, target);
            const auto closed = close_list();
            if (!read) return std::unexpected(reader_.place(read.error()));
            return closed;
        }
        return std::unexpected(reader_.invalid_type("struct " + std::string(layout.name)));
    }

    Read<void> members(const RecordLayout& layout, void* target) {
        // `seen` has one bit for each field, by its index in the layout, and shifting a 64-bit
        // value by 64 or more is undefined.
        assert(layout.fields.size() <= 64);
        std::uint64_t seen = 0;
        bool first = true;
        while (true) {
            const auto present = reader_.next_member('}', first);
            if (!present) return std::unexpected(present.error());
            // The closing brace is still at the cursor here; record() takes it through
            // close_object().
            if (!*present) break;
            if (reader_.peek_non_space() != '"') return fail_next("key must be a string");
            reader_.bump();
            if (auto key = reader_.read_string(key_); !key) return key;

            const std::size_t index = find_field(layout, key_);
            const bool known = index < layout.fields.size();
            // Checked before the value is read, so a repeated key cannot overwrite the first
            // value. In `{"a":"x","a":"y"}` the fault is raised with the cursor just after the
            // second `"a"`, and close_object() takes nothing there because it meets the colon.
            if (known && (seen & (std::uint64_t{1} << index)) != 0) {
                return std::unexpected(Fault{"duplicate field `" + key_ + "`"});
            }
            if (auto colon = expect_colon(); !colon) return colon;
            if (!known) {
                // An unknown key sets no bit in `seen`, so it may appear more than once.
                if (auto skipped = reader_.skip_value(); !skipped) return skipped;
                continue;
            }
            if (auto read = value(layout.fields[index], target); !read) return read;
            // Set after any successful value, null included, so `"key": null` satisfies a required
            // optional field.
            seen |= std::uint64_t{1} << index;
        }
        // Goes in declared order, so when several required keys are missing the first one in the
        // layout is named.
        for (std::size_t i = 0; i < layout.fields.size(); ++i) {
            const FieldDescriptor& field = layout.fields[i];
            if (field.presence == Presence::required && (seen & (std::uint64_t{1} << i)) == 0) {
                return std::unexpected(Fault{"missing field `" + std::string(field.key) + "`"});
            }
        }
        return {};
    }

    Read<void> elements(const RecordLayout& layout, void* target) {
        bool first = true;
        bool ended = false;
        for (std::size_t i = 0; i < layout.fields.size(); ++i) {
            const FieldDescriptor& field = layout.fields[i];
            // Once the closing bracket has been seen the cursor must stay on it for close_list(),
            // so the remaining passes only look at whether their field is required. With two
            // required fields and `["a"]`, the second pass ends the list and reports "invalid
            // length 1".
            if (!ended) {
                auto present = reader_.next_member(']', first);
                if (!present) return std::unexpected(present.error());
                if (*present) {
                    if (auto read = value(field, target); !read) return read;
                    continue;
                }
                ended = true;
            }
            if (field.presence == Presence::required) {
                return std::unexpected(Fault{"invalid length " + std::to_string(i) +
                                             ", expected struct " + std::string(layout.name) +
                                             " with " + std::to_string(layout.fields.size()) +
                                             " elements"});
            }
        }
        // Elements beyond the last field are not looked at here; close_list() finds the comma
        // before them and rejects them.
        return {};
    }

    Read<void> value(const FieldDescriptor& field, void* owner) {
        switch (field.kind) {
            case ValueKind::optional_text:
                // Null has to be tested before the member is engaged, since engaging would leave
                // an optional holding an empty value. On null the member is not touched at all, so
                // it stays empty in a default-constructed target.
                if (null_taken()) return null_rest();
                [[fallthrough]];
            case ValueKind::text:
                return formed_text(field, slot<std::string>(field, owner));
            case ValueKind::optional_record:
                if (null_taken()) return null_rest();
                [[fallthrough]];
            case ValueKind::record:
                return record(*field.record, field.engage(owner));
            case ValueKind::text_list:
                return text_list(slot<std::vector<std::string>>(field, owner));
            case ValueKind::record_list:
                return record_list(field, field.engage(owner));
            case ValueKind::boolean:
                return boolean(slot<bool>(field, owner));
            case ValueKind::optional_u64:
                if (null_taken()) return null_rest();
                return unsigned_integer(field, owner);
        }
        return {};
    }

    // True (and the 'n' taken) when an optional value is null.
    bool null_taken() {
        // One byte is enough to decide: neither a string nor a number, object or array can begin
        // with `n`. A misspelt literal such as `nul` then fails in null_rest().
        if (reader_.peek_non_space() != 'n') return false;
        reader_.bump();
        return true;
    }
    Read<void> null_rest() { return reader_.expect_literal("ull"); }

    Read<void> text(std::string& out) {
        const int c = reader_.peek_non_space();
        if (c == Reader::kEnd) return fail_next("EOF while parsing a value");
        if (c != '"') return std::unexpected(reader_.invalid_type("a string"));
        reader_.bump();
        return reader_.read_string(out);
    }

    Read<void> formed_text(const FieldDescriptor& field, std::string& out) {
        if (auto read = text(out); !read) return read;
        // The form is checked on the decoded text, after escapes are resolved. By then `out`
        // already holds the text, even if it is rejected. The fault ends at the closing quote, the
        // last byte taken.
        if (field.form == nullptr || field.form->accepts(out)) return {};
        return std::unexpected(reader_.fault_here("invalid value: string " +
                                                  quote_for_message(out) + ", expected " +
                                                  std::string(field.form->expected)));
    }

    // A list read element by element by `element`. A template, so that each list
    // reader keeps its element's reading inline (bench_json_reader).
    template <class Element>
    Read<void> list_of(const Element& element) {
        const int c = reader_.peek_non_space();
        if (c == Reader::kEnd) return fail_next("EOF while parsing a value");
        if (c != '[') return std::unexpected(reader_.invalid_type("a sequence"));
        reader_.bump();
        bool first = true;
        while (true) {
            auto present = reader_.next_member(']', first);
            if (!present) return std::unexpected(present.error());
            if (!*present) break;
            if (auto read = element(); !read) return read;
        }
        return close_list();
    }

    Read<void> text_list(std::vector<std::string>& out) {
        // The reference from emplace_back is used only until this element is read; the next append
        // may move the vector's storage. Elements go through text(), so a null inside the list is
        // an invalid type.
        return list_of([&] { return text(out.emplace_back()); });
    }

    Read<void> record_list(const FieldDescriptor& field, void* list) {
        // As with text, the appended record's address is good only until the next append, and
        // record() is finished with it by then.
        return list_of([&] { return record(*field.record, field.list->append(list)); });
    }

    Read<void> boolean(bool& out) {
        const int c = reader_.peek_non_space();
        if (c == Reader::kEnd) return fail_next("EOF while parsing a value");
        if (c == 't' || c == 'f') {
            reader_.bump();
            // The first byte settles the value, so `out` is assigned before the rest of the word
            // has been checked; `tru` sets it and then fails.
            out = c == 't';
            return reader_.expect_literal(out ? "rue" : "alse");
        }
        return std::unexpected(reader_.invalid_type("a boolean"));
    }

    Read<void> unsigned_integer(const FieldDescriptor& field, void* owner) {
        const int c = reader_.peek_non_space();
        if (c == Reader::kEnd) return fail_next("EOF while parsing a value");
        const bool negative = c == '-';
        if (!negative && (c < '0' || c > '9')) {
            return std::unexpected(reader_.invalid_type("u64"));
        }
        // read_number() expects the minus sign to have been taken. Negative numbers are read in
        // full rather than refused at the sign, so that the message can show the whole number.
        if (negative) reader_.bump();
        const auto number = reader_.read_number(negative);
        if (!number) return std::unexpected(number.error());
        switch (number->kind) {
            case Number::Kind::unsigned_integer:
                // The limit itself is allowed. With a max of 255, 255 is stored and 300 fails with
                // "expected an integer from 0 to 255".
                if (number->unsigned_value > field.max)
                    return std::unexpected(reader_.fault_here(
                        "invalid value: " + number->describe() +
                        ", expected an integer from 0 to " + std::to_string(field.max)));
                // The optional is engaged only here, after the kind and range have passed, so a
                // rejected number does not leave it holding a value.
                slot<std::uint64_t>(field, owner) = number->unsigned_value;
                return {};
            case Number::Kind::negative_integer:
                return std::unexpected(
                    reader_.fault_here("invalid value: " + number->describe() + ", expected u64"));
            case Number::Kind::floating:
                return std::unexpected(
                    reader_.fault_here("invalid type: " + number->describe() + ", expected u64"));
        }
        return {};
    }

    Read<void> expect_colon() {
        const int c = reader_.peek_non_space();
        if (c == ':') {
            reader_.bump();
            return {};
        }
        return fail_next(c == Reader::kEnd ? "EOF while parsing an object" : "expected `:`");
    }

    // Looks past whitespace and takes a byte only if it is the closing brace. record() depends on
    // this when it calls it after a failure.
    Read<void> close_object() {
        const int c = reader_.peek_non_space();
        if (c == '}') {
            reader_.bump();
            return {};
        }
        if (c == ',') return fail_next("trailing comma");
        if (c == Reader::kEnd) return fail_next("EOF while parsing an object");
        return fail_next("trailing characters");
    }

    Read<void> close_list() {
        const int c = reader_.peek_non_space();
        if (c == ']') {
            reader_.bump();
            return {};
        }
        // Reached when elements() has filled every field and more text follows. For a layout of
        // one text field, `["a",]` gives "trailing comma" at the bracket, and `["a","b"]` gives
        // "trailing characters" at the quote that opens `"b"`. The comma is taken first so that
        // the fault points at the byte after it.
        if (c == ',') {
            reader_.bump();
            return fail_next(reader_.peek_non_space() == ']' ? "trailing comma"
                                                             : "trailing characters");
        }
        if (c == Reader::kEnd) return fail_next("EOF while parsing a list");
        return fail_next("trailing characters");
    }

    // Returns the number of fields when no key matches, and members() takes any index that large
    // to mean an unknown key. The index found also selects the bit in `seen`.
    static std::size_t find_field(const RecordLayout& layout, std::string_view key) {
        for (std::size_t i = 0; i < layout.fields.size(); ++i) {
            if (layout.fields[i].key == key) return i;
        }
        return layout.fields.size();
    }

    // Returns std::unexpected rather than a Read, so it converts to whichever Read type the
    // calling method returns.
    std::unexpected<Fault> fail_next(std::string message) const {
        return std::unexpected(reader_.fault_at_next(std::move(message)));
    }

    Reader reader_;
    // Reading a nested record overwrites this buffer, so members() uses it only before calling
    // value() and relies on the field index afterwards.
    std::string key_;  // reused for every key: keys are compared, never kept
};

void write_indent(std::string& out, int depth) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// Declared ahead because write_value() and write_object() call each other for nested records.
void write_object(std::string& out, const RecordLayout& layout, const void* source, int depth);

// Writes no indentation before the value, which follows a key on the same line. `depth` is the
// level of that line: items go one level deeper, and the closing bracket returns to `depth`.
void write_value(std::string& out, const FieldDescriptor& field, const void* value, int depth) {
    // view returns null for an empty optional, so this test must come before the casts below,
    // which dereference the pointer.
    if (value == nullptr) {
        out += "null";
        return;
    }
    switch (field.kind) {
        case ValueKind::text:
        case ValueKind::optional_text:
            append_json_string(out, *static_cast<const std::string*>(value));
            return;
        case ValueKind::record:
        case ValueKind::optional_record:
            write_object(out, *field.record, value, depth);
            return;
        case ValueKind::boolean:
            out += *static_cast<const bool*>(value) ? "true" : "false";
            return;
        case ValueKind::optional_u64:
            out += std::to_string(*static_cast<const std::uint64_t*>(value));
            return;
        case ValueKind::record_list: {
            const std::size_t count = field.list->size(value);
            if (count == 0) {
                out += "[]";
                return;
            }
            out += '[';
            for (std::size_t i = 0; i < count; ++i) {
                // The separator goes before each item rather than after it, so no comma follows
                // the last one.
                out += i == 0 ? "\n" : ",\n";
                write_indent(out, depth + 1);
                write_object(out, *field.record, field.list->at(value, i), depth + 1);
            }
            out += '\n';
            write_indent(out, depth);
            out += ']';
            return;
        }
        case ValueKind::text_list: {
            const auto& items = *static_cast<const std::vector<std::string>*>(value);
            if (items.empty()) {
                out += "[]";
                return;
            }
            out += '[';
            for (std::size_t i = 0; i < items.size(); ++i) {
                out += i == 0 ? "\n" : ",\n";
                write_indent(out, depth + 1);
                append_json_string(out, items[i]);
            }
            out += '\n';
            write_indent(out, depth);
            out += ']';
            return;
        }
    }
}

void write_object(std::string& out, const RecordLayout& layout, const void* source, int depth) {
    // Without this case an empty layout would come out as braces on two lines.
    if (layout.fields.empty()) {
        out += "{}";
        return;
    }
    out += '{';
    for (std::size_t i = 0; i < layout.fields.size(); ++i) {
        const FieldDescriptor& field = layout.fields[i];
        out += i == 0 ? "\n" : ",\n";
        write_indent(out, depth + 1);
        append_json_string(out, field.key);
        out += ": ";
        // Every declared field is written, whether or not its value is the default. At depth 0, a
        // text field `a` holding `x` gives `{`, then `  "a": "x"` on its own line, then `}` at the
        // margin.
        write_value(out, field, field.view(source), depth + 1);
    }
    out += '\n';
    write_indent(out, depth);
    out += '}';
}

}  // namespace

Status read_record(std::string_view text, const RecordLayout& layout, void* target) {
    RecordReader reader(text);
    if (auto read = reader.document(layout, target); !read) {
        // The fault carries only an offset, so it is converted while the local reader, which knows
        // the text, still exists.
        return std::unexpected(reader.to_error(read.error()));
    }
    return {};
}

std::string write_record(const RecordLayout& layout, const void* source) {
    std::string out;
    write_object(out, layout, source, 0);
    return out;
}

}  // namespace marrowfell::json
