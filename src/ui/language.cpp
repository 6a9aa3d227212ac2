/*
 * Maps a POSIX locale string to Chinese or English. The first non-empty of three values is
 * lower-cased, then tested first by its territory and then by its codeset.
 */
#include "ui/language.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "common/ascii.h"

namespace ov {

namespace {

std::string Lower(std::string_view text) { return AsciiLower(text); }

bool IsSimplifiedChinese(std::string_view locale) {
    const std::string name = Lower(locale);
    // The territory is everything before "." or "@", so "zh_CN.UTF-8" gives "zh_cn".
    const std::string territory = name.substr(0, name.find_first_of(".@"));
    if (territory == "zh_cn" || territory == "zh_sg") return true;
    const auto dot = name.find('.');
    if (dot == std::string::npos) return false;
    std::string codeset = name.substr(dot + 1);
    codeset = codeset.substr(0, codeset.find('@'));
    // Hyphens are dropped, so "GB-18030" matches "gb18030".
    codeset.erase(std::remove(codeset.begin(), codeset.end(), '-'), codeset.end());
    return codeset == "gbk" || codeset == "gb2312" || codeset == "gb18030" || codeset == "cp936";
}

}  // namespace

Language LanguageFromLocale(std::string_view lcAll, std::string_view lcMessages,
                            std::string_view lang) {
    // When all three are empty, the empty string is tested and the result is English.
    std::string_view chosen = !lcAll.empty() ? lcAll : !lcMessages.empty() ? lcMessages : lang;
    return IsSimplifiedChinese(chosen) ? Language::Chinese : Language::English;
}

}  // namespace ov
