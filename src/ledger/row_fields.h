#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ledger/database.h"

namespace ov::ledger {

// A column of a row a query gave, read as what it holds: NULL reads as empty text or 0, and a
// number that is none raises DatabaseError naming the column.
std::string TextAt(const Row& row, std::size_t at);
std::int64_t IntegerAt(const Row& row, std::size_t at);
std::uint64_t CountAt(const Row& row, std::size_t at);
double RealAt(const Row& row, std::size_t at);

}  // namespace ov::ledger
