#pragma once
// Reading back what korvat-flash wrote for scripts, in the process tests:
// a file's text, and JSON Lines (--json of --all and station, log --format
// jsonl) as flat objects, each line required to parse.

#include "support/file_text.h"
#include "support/json_line.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>


inline std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

inline std::vector<TFlatJsonObject> JsonLines(const std::string& text)
{
    std::vector<TFlatJsonObject> objects;
    for (const std::string& line : LinesOf(text)) {
        TFlatJsonObject object;
        EXPECT_TRUE(ParseJsonObjectLine(line, &object)) << line;
        objects.push_back(object);
    }
    return objects;
}

// The member `key` as text; "<none>" when it is missing or not a string.
inline std::string Text(const TFlatJsonObject& object, const char* key)
{
    return JsonText(object, key).value_or("<none>");
}
