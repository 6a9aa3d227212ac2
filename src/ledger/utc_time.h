#pragma once

#include <chrono>
#include <string>

namespace ov::ledger {

// "2026-12-10T07:48:51.101Z": RFC 3339, UTC, milliseconds. Texts of this one width sort as
// their times do, so the ledger compares them as texts in either database.
std::string UtcTime(std::chrono::system_clock::time_point t);

}  // namespace ov::ledger
