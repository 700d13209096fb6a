// A small writer for the JSON that vx418ctl prints and the rack window saves: members are
// added in order, strings are escaped, nested objects and arrays are text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The text as a JSON string literal, quotes included. Bytes that are not valid UTF-8 are
// written as \u00XX of their Latin-1 value, so the output is always valid JSON. The characters
// kept out of a terminal (controls, direction overrides, see IsHiddenCharacter) are written as
// \uXXXX, so the JSON text itself is safe to print.
std::string JsonString(std::string_view text);

class CJsonObject {
public:
    CJsonObject& Add(std::string_view key, std::string_view value);
    CJsonObject& Add(std::string_view key, const char* value) { return Add(key, std::string_view(value)); }
    CJsonObject& Add(std::string_view key, std::int64_t value);
    CJsonObject& Add(std::string_view key, int value) { return Add(key, static_cast<std::int64_t>(value)); }
    CJsonObject& Add(std::string_view key, bool value);
    // value is already JSON (an object or an array).
    CJsonObject& AddRaw(std::string_view key, std::string_view json);
    // The members of other, after these.
    CJsonObject& AddMembers(const CJsonObject& other);
    bool Empty() const { return m_members.empty(); }
    std::string Text() const { return "{" + m_members + "}"; }

private:
    void Key(std::string_view key);
    std::string m_members;
};
