/*
 * Construction copies three environment variables and then overrides LC_ALL; destruction writes
 * each one back or unsets it, so a test can choose a language without changing it for the tests
 * that follow.
 */
#pragma once
// Sets the locale variables for one scope and puts them back afterwards.
#include <cstdlib>
#include <optional>
#include <string>

class LocaleEnv {
public:
    explicit LocaleEnv(const char* lcAll) {
        for (int i = 0; i < 3; ++i) {
            const char* old = std::getenv(kNames[i]);
            // The text is copied because a later setenv may invalidate the pointer from getenv. An
            // empty optional marks a variable that was unset, which differs from one set to "".
            saved_[i] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        ::setenv("LC_ALL", lcAll, 1);
    }
    ~LocaleEnv() {
        for (int i = 0; i < 3; ++i) {
            if (saved_[i])
                ::setenv(kNames[i], saved_[i]->c_str(), 1);
            else
                ::unsetenv(kNames[i]);
        }
    }
    LocaleEnv(const LocaleEnv&) = delete;
    LocaleEnv& operator=(const LocaleEnv&) = delete;

private:
    static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::optional<std::string> saved_[3];
};
