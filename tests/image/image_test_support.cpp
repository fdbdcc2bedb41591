/*
 * Ends the last line as well, so an empty list gives an empty string.
 */
#include "image_test_support.h"

std::string JoinLines(const std::vector<std::string>& lines, const std::string& ending)
{
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += ending;
    }
    return text;
}
