#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace ov::ledger {

// "2026-12-10T07:48:51.101Z": RFC 3339, UTC, milliseconds. Texts of this one width sort as
// their times do, so the ledger compares them as texts in either database.
std::string UtcTime(std::chrono::system_clock::time_point t);
// The time such a text names; none for a text of another form.
std::optional<std::chrono::system_clock::time_point> ParseUtcTime(const std::string& text);

}  // namespace ov::ledger
