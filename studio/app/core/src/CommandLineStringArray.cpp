/*
 * Splits a command line into arguments at spaces. Text between double quotes becomes one argument
 * without its quotes, so a "b c" d gives the three entries a, b c and d; an empty pair adds an
 * empty entry.
 */
#include <studio/app/core/CommandLineStringArray.h>

namespace Nerix {

CommandLineStringArray::CommandLineStringArray(const juce::String& commandLine) {
    const int n = commandLine.length();
    int pos = 0;
    while (pos < n) {
        const auto c = commandLine[pos];
        if (c == '"') {
            const int close = commandLine.indexOfChar(pos + 1, '"');
            if (close < 0) break;  // an unterminated quote drops the rest
            add(commandLine.substring(pos + 1, close));
            pos = close + 1;
        } else if (c == ' ') {
            ++pos;
        } else {
            // A quote inside a word is an ordinary character: x"y z" splits into x"y and z".
            const int blank = commandLine.indexOfChar(pos, ' ');
            if (blank < 0) {
                add(commandLine.substring(pos));
                break;
            }
            add(commandLine.substring(pos, blank));
            pos = blank + 1;
        }
    }
}

}  // namespace Nerix
