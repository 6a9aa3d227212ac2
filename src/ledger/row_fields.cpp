/*
 * Reads typed fields from query rows that hold each column as optional text. NULL and empty text
 * give the type's zero, and a failed conversion becomes a DatabaseError naming the column, counted
 * from 1.
 */
#include "ledger/row_fields.h"

namespace ov::ledger {

namespace {

template <typename Convert>
auto Read(const Row& row, std::size_t at, const char* what, Convert convert) {
    const std::string text = TextAt(row, at);
    try {
        // "abc" at index 2 read as an integer raises "\"abc\" in column 3 is no integer";
        // out-of-range numbers fail the same way.
        return text.empty() ? decltype(convert(text)){} : convert(text);
    } catch (const std::exception&) {
        throw DatabaseError("\"" + text + "\" in column " + std::to_string(at + 1) + " is no " +
                            what);
    }
}

}  // namespace

// row.at raises std::out_of_range for an index past the row's columns.
std::string TextAt(const Row& row, std::size_t at) { return row.at(at).value_or(""); }

std::int64_t IntegerAt(const Row& row, std::size_t at) {
    return Read(row, at, "integer", [](const std::string& t) { return std::stoll(t); });
}

std::uint64_t CountAt(const Row& row, std::size_t at) {
    return Read(row, at, "count", [](const std::string& t) { return std::stoull(t); });
}

double RealAt(const Row& row, std::size_t at) {
    return Read(row, at, "number", [](const std::string& t) { return std::stod(t); });
}

}  // namespace ov::ledger
