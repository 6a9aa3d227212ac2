/*
 * Helpers that work through a control's item list: the selected item's text, and selecting an item
 * by case-insensitive text.
 */
#include "ui/controls.h"

#include "common/ascii.h"

namespace ov {

std::string Controls::SelectedText(int id) const {
    const int index = Selection(id);
    const auto items = Items(id);
    // No selection or an index outside the list gives an empty string.
    return index >= 0 && index < static_cast<int>(items.size())
               ? items[static_cast<std::size_t>(index)]
               : "";
}

bool Controls::SelectExact(int id, const std::string& text) {
    const auto items = Items(id);
    // With duplicate texts, the first match is selected.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (EqualsNoCase(items[i], text)) {
            Select(id, static_cast<int>(i));
            return true;
        }
    }
    return false;
}

}  // namespace ov
