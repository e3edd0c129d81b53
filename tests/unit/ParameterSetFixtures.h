// The parameter sets and slice heads of tests/data/parameter_sets.txt, made from clips encoded
// by ffmpeg (see tests/data/make_parameter_sets.py for the commands).
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct FixtureLine {
    std::string kind;
    std::string name;
    std::vector<std::string> fields;  // between the name and the hex bytes
    std::vector<uint8_t> bytes;
};

inline std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline std::vector<FixtureLine> LoadParameterSetFixtures(const std::string& kind)
{
    std::vector<FixtureLine> lines;
    std::ifstream file(std::string(TEST_DATA_DIR) + "/parameter_sets.txt");
    std::string text;
    while (std::getline(file, text)) {
        if (text.empty() || text[0] == '#') continue;
        std::istringstream words(text);
        FixtureLine line;
        words >> line.kind >> line.name;
        if (line.kind != kind) continue;
        std::vector<std::string> rest;
        for (std::string word; words >> word;) rest.push_back(word);
        if (rest.empty()) continue;
        line.bytes = FromHex(rest.back());
        rest.pop_back();
        line.fields = rest;
        lines.push_back(line);
    }
    return lines;
}
