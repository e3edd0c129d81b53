// plugin-host's readable output (--text): one line per log line (level 25 and above), export call
// and state change in place of each JSON object, and the summary as a few lines per camera.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

// The readable form of one output object; empty when the object is left out (frames, releases).
std::string HumanLine(const nlohmann::ordered_json& line);
// The summary, several lines, each ending in a newline.
std::string HumanSummary(const nlohmann::ordered_json& summary);
