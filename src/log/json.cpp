/*
 * Writes and reads the tools' JSON. Dumping replaces invalid UTF-8 instead of throwing. Parsing
 * text from outside goes through a callback that refuses nesting past kMaxJsonDepth, and every
 * library error is raised as JsonError.
 */
#include "log/json.h"

namespace ov {

std::string DumpJson(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string ValidUtf8(const std::string& text) {
    std::string clean;
    clean.reserve(text.size());
    // NUL bytes are dropped first. Dumping then replaces the invalid bytes, and parsing the dumped
    // string back gives the cleaned text.
    for (const char c : text)
        if (c != '\0') clean += c;
    // The library's replacement is the one every JSON line of the tools gets.
    return Json::parse(DumpJson(Json(clean))).get<std::string>();
}

Json ParseJson(const std::string& text) {
    const auto bounded = [](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::array_start ||
             event == Json::parse_event_t::object_start) &&
            depth >= kMaxJsonDepth)
            throw JsonTooDeep("nests arrays and objects deeper than " +
                              std::to_string(kMaxJsonDepth) + " levels");
        return true;
    };
    try {
        return Json::parse(text, bounded);
    } catch (const Json::exception& e) {
        throw JsonError(e.what());
    }
}

Json TextOrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

}  // namespace ov
