// A stream address with the key=value options written after its "#": the form every RTSP
// session driver holds.
#pragma once

#include <map>
#include <string>

#include "transport/QmContentStreamUri.h"

namespace transport {

class ContentStreamFragmentUri : public QmContentStreamUri {
public:
    ContentStreamFragmentUri() = default;
    ~ContentStreamFragmentUri() override = default;
    ContentStreamFragmentUri(const ContentStreamFragmentUri&) = default;
    ContentStreamFragmentUri& operator=(const ContentStreamFragmentUri&) = default;

    // Replaces the options by those of the fragment: pieces split at runs of "&" and "#", each
    // piece with exactly one "=" an option. "transport" sets the type and the override flag,
    // "tunnelport" the tunnel port (both keys and the transport value compared lower-cased).
    // Always 0.
    int ParseOptions(const std::string& fragment);
    // Found or not; value true only for "1" or "true" in any case.
    bool GetBoolOption(const std::string& key, bool& value) const;
    void SetOption(const std::string& key, const std::string& value);
    // The index-th option in key order; false past the last.
    bool GetOptionAt(unsigned index, std::string& key, std::string& value) const;
    const std::map<std::string, std::string>& Options() const { return options_; }

    // Address and options from one text: ParseStreamAddress of the part before "#", then
    // ParseOptions of the rest. Returns the address parser's result.
    int Parse(const std::string& uri);
    // Address (no credentials, no tunnel port) and options as "#k=v&#k=v".
    std::string ToString() const;

private:
    std::map<std::string, std::string> options_;
};

}  // namespace transport
