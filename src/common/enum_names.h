#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace ov {

// An enumeration's names as stored and shown: one table read both ways.
template <typename Enum>
struct EnumName {
    Enum value;
    const char* name;
};

// The value's name; the table's first name for a value the table lacks.
template <typename Enum, std::size_t N>
const char* NameOf(const EnumName<Enum> (&names)[N], Enum value) {
    for (const EnumName<Enum>& n : names)
        if (n.value == value) return n.name;
    return names[0].name;
}

// The value a name stands for; none for a name the table lacks.
template <typename Enum, std::size_t N>
std::optional<Enum> ValueNamed(const EnumName<Enum> (&names)[N], std::string_view name) {
    for (const EnumName<Enum>& n : names)
        if (name == n.name) return n.value;
    return std::nullopt;
}

}  // namespace ov
