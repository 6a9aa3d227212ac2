/*
 * Reads LC_ALL, LC_MESSAGES and LANG from the environment, treating an unset variable as empty,
 * and hands them to LanguageFromLocale.
 */
#include <cstdlib>
#include <string_view>

#include "ui/language.h"

namespace ov {

Language SystemLanguage() {
    auto get = [](const char* name) -> std::string_view {
        const char* value = std::getenv(name);
        return value ? value : "";
    };
    return LanguageFromLocale(get("LC_ALL"), get("LC_MESSAGES"), get("LANG"));
}

}  // namespace ov
