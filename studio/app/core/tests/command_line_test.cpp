#include <gtest/gtest.h>
#include <studio/app/core/CommandLineStringArray.h>

using Nerix::CommandLineStringArray;

TEST(CommandLineStringArray, SplitsAtBlanksAndKeepsQuotedWordsWhole) {
    struct Case { const char* line; std::vector<const char*> words; } cases[] = {
        {"", {}},
        {"   ", {}},
        {"\"/home/me/My Project/My Project.lxprj\"", {"/home/me/My Project/My Project.lxprj"}},
        {"/p/a.lxprj more words", {"/p/a.lxprj", "more", "words"}},
        {"\"unterminated /p/a.lxprj", {}},
        {"a \"b c", {"a"}},                 // the unterminated rest is dropped
        {"\"\" x", {"", "x"}},              // an empty pair of quotes is an empty word
        {"a\tb c", {"a\tb", "c"}},          // tabs do not separate
        {"ab\"cd ef", {"ab\"cd", "ef"}},    // a quote inside a word is kept
        {"\"a\"\"b\"", {"a", "b"}},
        {"  x  ", {"x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        CommandLineStringArray words(c.line);
        ASSERT_EQ(words.size(), static_cast<int>(c.words.size()));
        for (int i = 0; i < words.size(); ++i) EXPECT_EQ(words[i], c.words[static_cast<size_t>(i)]);
    }
}
