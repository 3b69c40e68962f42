// A small reader for the simulator's JSON lines: objects of numbers,
// strings, booleans, arrays and null. Strict enough to reject what a JSON parser would.
#pragma once

#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

namespace test {

// Parses one line of JSON text into a tree of values by recursive descent. The static parse call
// builds a reader over the text, and value looks at the first non-blank character to choose a
// branch; arrays and objects call value again for what they hold. The branches share the position
// at, which moves forward past what has been accepted. A false from a nested call is passed
// straight up and ends the parse.
struct JsonValue {
    // Tells which field below holds the value; the others keep their defaults.
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
    double number = 0.0;
    bool truth = false;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    bool has(const std::string& key) const { return members.count(key) > 0; }
    // Throws std::out_of_range for an absent key, so ask has() first where a member is optional.
    const JsonValue& operator[](const std::string& key) const { return members.at(key); }
};

class JsonReader {
public:
    // False unless the whole text is one valid value.
    static bool parse(const std::string& text, JsonValue* out) {
        // Pass a fresh JsonValue: items and members are added to, not cleared. After a false it
        // may be partly filled.
        JsonReader reader(text);
        return reader.value(out) && (reader.skipBlanks(), reader.at == text.size());
    }

private:
    explicit JsonReader(const std::string& text) : text(text) {}

    // A newline is no blank here, so a line must come without its line end.
    void skipBlanks() {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    }
    bool take(char c) {
        skipBlanks();
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    bool value(JsonValue* out) {
        skipBlanks();
        if (at >= text.size()) return false;
        const char c = text[at];
        if (c == '{') return object(out);
        if (c == '[') return array(out);
        if (c == '"') {
            out->kind = JsonValue::kString;
            return string(&out->text);
        }
        // compare stops at the end of the text, so a cut-off "nul" is merely unequal.
        if (text.compare(at, 4, "null") == 0) {
            at += 4;
            out->kind = JsonValue::kNull;
            return true;
        }
        for (const bool truth : {true, false}) {
            const std::string word = truth ? "true" : "false";
            if (text.compare(at, word.size(), word) == 0) {
                at += word.size();
                out->kind = JsonValue::kBool;
                out->truth = truth;
                return true;
            }
        }
        return number(out);
    }
    bool number(JsonValue* out) {
        const char* start = text.c_str() + at;
        const char* p = start;
        // Checked before strtod, which would also take "+1", "inf" or "nan". "-05" fails here,
        // while "0" and "-0.5" pass.
        if (*p == '-') ++p;
        if (*p < '0' || *p > '9') return false;
        if (*p == '0' && p[1] >= '0' && p[1] <= '9') return false;  // no leading zeros
        char* end = nullptr;
        out->number = strtod(start, &end);
        out->kind = JsonValue::kNumber;
        at += static_cast<size_t>(end - start);
        return true;
    }
    bool string(std::string* out) {
        if (!take('"')) return false;
        out->clear();
        while (at < text.size() && text[at] != '"') {
            const char c = text[at++];
            // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed,
            // and be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c == '\\') {
                if (at >= text.size()) return false;
                const char escaped = text[at++];
                if (escaped == 'u') {
                    if (at + 4 > text.size()) return false;
                    out->push_back(
                        static_cast<char>(strtol(text.substr(at, 4).c_str(), nullptr, 16)));
                    at += 4;
                } else if (escaped == '"' || escaped == '\\' || escaped == '/') {
                    out->push_back(escaped);
                } else {
                    return false;
                }
            } else {
                out->push_back(c);
            }
        }
        // Fails when the loop ran off the end of the text without a closing quote.
        return take('"');
    }
    bool array(JsonValue* out) {
        out->kind = JsonValue::kArray;
        take('[');
        if (take(']')) return true;
        do {
            JsonValue item;
            // After a comma a value must follow, so "[1,]" fails here on the bracket.
            if (!value(&item)) return false;
            out->items.push_back(item);
        } while (take(','));
        return take(']');
    }
    bool object(JsonValue* out) {
        out->kind = JsonValue::kObject;
        take('{');
        if (take('}')) return true;
        do {
            std::string key;
            skipBlanks();
            JsonValue member;
            if (!string(&key) || !take(':') || !value(&member)) return false;
            // A repeated key makes the whole text invalid instead of replacing the first value.
            if (out->members.count(key)) return false;
            out->members[key] = member;
        } while (take(','));
        return take('}');
    }

    // A reference, not a copy: the reader lives only inside parse, while the caller's string
    // exists.
    const std::string& text;
    size_t at = 0;
};

}  // namespace test
