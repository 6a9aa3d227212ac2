#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace ov {

// The JSON the tools write: members in the order they are set.
using Json = nlohmann::ordered_json;

// One line of JSON without blanks. Bytes that are not UTF-8 (a path or a process name may hold
// any) become U+FFFD, so every line a script reads is valid JSON.
std::string DumpJson(const Json& value);

// The text with every piece that is not UTF-8 replaced by U+FFFD and NUL bytes dropped: what a
// database's text column takes (a chip's line may carry any bytes).
std::string ValidUtf8(const std::string& text);

// How deep arrays and objects may nest in a JSON text another program wrote (a job's manifest):
// far deeper than any the tools write, far from the depth whose handling would exhaust the
// stack (100 000 nested arrays fit in a few hundred kilobytes).
inline constexpr int kMaxJsonDepth = 100;

// Why ParseJson refused a text: it is no JSON, or (JsonTooDeep) it nests deeper than
// kMaxJsonDepth.
class JsonError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
class JsonTooDeep : public JsonError {
  public:
    using JsonError::JsonError;
};

// Parses a JSON text from outside; raises JsonError. The nesting is bounded while the text is
// read, before anything deeper is built.
Json ParseJson(const std::string& text);

// A text, or null for an empty one: a value the run never learnt.
Json TextOrNull(const std::string& text);

}  // namespace ov
