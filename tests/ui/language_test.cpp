/*
 * Checks how the language is chosen. LanguageFromLocale takes LC_ALL, LC_MESSAGES and LANG, and
 * the first of them that is not empty decides. A simplified Chinese locale or a GBK or GB18030
 * code set gives Chinese, and everything else gives English. SystemLanguage is then checked
 * against the real environment: the variables on POSIX, the ANSI code page on Windows.
 */
#include "ui/language.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/test_files.h"

namespace ov {
namespace {

TEST(Language, SimplifiedChineseLocalesOnly) {
    EXPECT_EQ(LanguageFromLocale("", "", "zh_CN.UTF-8"), Language::Chinese);
    EXPECT_EQ(LanguageFromLocale("", "", "zh_SG.UTF-8"), Language::Chinese);
    EXPECT_EQ(LanguageFromLocale("", "", "zh_CN"), Language::Chinese);
    EXPECT_EQ(LanguageFromLocale("", "", "zh_HK.GB18030"), Language::Chinese);
    // Here the code set alone decides, whatever the territory.
    EXPECT_EQ(LanguageFromLocale("", "", "xx_XX.gbk"), Language::Chinese);
    // Traditional Chinese was never the boot loader's second language.
    EXPECT_EQ(LanguageFromLocale("", "", "zh_TW.UTF-8"), Language::English);
    EXPECT_EQ(LanguageFromLocale("", "", "C"), Language::English);
    EXPECT_EQ(LanguageFromLocale("", "", "en_US.UTF-8"), Language::English);
    EXPECT_EQ(LanguageFromLocale("", "", ""), Language::English);
}

TEST(Language, FirstNonEmptyOfLcAllLcMessagesLangDecides) {
    // "C" is not empty, so it wins over LANG.
    EXPECT_EQ(LanguageFromLocale("C", "", "zh_CN.UTF-8"), Language::English);
    EXPECT_EQ(LanguageFromLocale("zh_CN.UTF-8", "", "en_US.UTF-8"), Language::Chinese);
    EXPECT_EQ(LanguageFromLocale("", "zh_CN.UTF-8", "C"), Language::Chinese);
    EXPECT_EQ(LanguageFromLocale("", "en_US.UTF-8", "zh_CN.UTF-8"), Language::English);
}

#ifdef _WIN32
TEST(Language, TheAnsiCodePageOfTheLocaleDecides) {
    // Wine gives code page 936 under zh_CN (the suite's second pass), 1252 under en_US.
    const char* locale = std::getenv("LC_ALL");
    // rfind at position 0 is a prefix test.
    const bool chinese = locale != nullptr && std::string(locale).rfind("zh_CN", 0) == 0;
    EXPECT_EQ(SystemLanguage(), chinese ? Language::Chinese : Language::English) << locale;
}
#else
TEST(Language, ReadFromTheEnvironment) {
    // Both are cleared first, so LANG alone decides.
    test::UnsetEnv("LC_ALL");
    test::UnsetEnv("LC_MESSAGES");
    test::SetEnv("LANG", "zh_CN.UTF-8");
    EXPECT_EQ(SystemLanguage(), Language::Chinese);
    test::SetEnv("LC_ALL", "en_US.UTF-8");
    EXPECT_EQ(SystemLanguage(), Language::English);
    test::UnsetEnv("LC_ALL");
    test::UnsetEnv("LANG");
}
#endif

}  // namespace
}  // namespace ov
