#pragma once
// A file's whole text, for the capture tests that look at what was written.

#include <fstream>
#include <sstream>
#include <string>

inline std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
