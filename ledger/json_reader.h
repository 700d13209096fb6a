// A small JSON reader for the files the ledger reads back (its own export lines): every value
// with its exact text, so a record is hashed as it was written, never as re-serialized.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct JsonMember;

struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    std::string_view raw; // the value's own text in the input
    std::string text;     // a string's decoded bytes (UTF-8)
    bool boolean = false;
    std::vector<JsonMember> members; // an object's, in their order
    std::vector<JsonValue> items;

    // The member named key, or nullptr.
    const JsonValue* Find(std::string_view key) const;
    // A member's string, or "" when it is missing or no string.
    std::string String(std::string_view key) const;
    // A member's whole number, or fallback.
    std::int64_t Integer(std::string_view key, std::int64_t fallback = 0) const;
};

// One member of an object: its name (decoded) and its value.
struct JsonMember {
    std::string name;
    JsonValue value;
};

// Parses one JSON value that fills text (spaces around it allowed). The views in the result point
// into text. False with error set for anything that is not JSON, or nested deeper than 32.
bool ParseJson(std::string_view text, JsonValue& value, std::string& error);
