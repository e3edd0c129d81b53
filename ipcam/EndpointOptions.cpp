/*
 * Parses option text such as "#transport=tcp" into keys and values, checked against a schema when
 * there is one, and writes them back as text. Schemas are parsed once per distinct text and shared
 * between objects as read-only. A value the schema refuses is kept as kInvalidMarker, which Find
 * reports as kInvalid, Get turns into an empty string and ToString leaves out.
 */
#include "ipcam/EndpointOptions.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <cctype>
#include <mutex>
#include <vector>

namespace {

std::string Lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

namespace {

void AddSchemaEntry(EndpointOptions::Schema& schema, const std::string& entry)
{
    std::vector<std::string> pieces;
    // "tlsverify:on,off" gives the key tlsverify and the values on and off. Adjacent separators
    // give an empty piece, and so an empty allowed value. Entries must be in lower case, as Parse
    // lowers what it looks up.
    boost::split(pieces, entry, boost::is_any_of(":, |"));
    if (pieces.size() < 2) return;
    std::set<std::string>& allowed = schema[pieces[0]];
    allowed.insert(pieces.begin() + 1, pieces.end());
}

// The parsed schema of these entries, from the schemas parsed before when one had the same text.
std::shared_ptr<const EndpointOptions::Schema> SharedSchema(const char* const* entries, unsigned count)
{
    std::string text;
    for (unsigned i = 0; i < count; ++i) {
        if (entries[i] == nullptr) continue;
        text += entries[i];
        text += '\n';  // no schema entry holds one
    }
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const EndpointOptions::Schema>> parsed;
    std::lock_guard<std::mutex> lock(mutex);
    // A reference to the map's slot, so assigning shared below also fills the cache; the lock
    // covers the parsing too.
    std::shared_ptr<const EndpointOptions::Schema>& shared = parsed[text];
    if (!shared) {
        auto schema = std::make_shared<EndpointOptions::Schema>();
        for (unsigned i = 0; i < count; ++i)
            if (entries[i] != nullptr) AddSchemaEntry(*schema, entries[i]);
        shared = std::move(schema);
    }
    return shared;
}

}  // namespace

EndpointOptions::EndpointOptions(const char* const* schema, unsigned count)
{
    // No schema means no checks: Parse then takes every well-formed pair.
    if (schema == nullptr || schema[0] == nullptr) return;
    m_validate = true;
    m_schema = SharedSchema(schema, count);
}

int EndpointOptions::Parse(const std::string& text)
{
    m_values.clear();
    m_rejectedValue = false;
    if (text.empty()) return kOk;

    int result = kOk;
    std::vector<std::string> pieces;
    boost::split(pieces, text, boost::is_any_of("&#"));
    for (const std::string& piece : pieces) {
        std::vector<std::string> pair;
        boost::split(pair, piece, boost::is_any_of("="));
        // Skips the empty piece before a leading '#' and text with no '=' or more than one,
        // without affecting the result.
        if (pair.size() != 2) continue;
        std::string key = Lower(pair[0]);
        std::string value = Lower(pair[1]);
        if (!m_validate) {
            m_values[key] = value;
            continue;
        }
        auto schema = m_schema->find(key);
        if (schema == m_schema->end()) {
            // The result tells of the last refused pair only; the other pairs are still taken.
            result = kUnknownKey;
            continue;
        }
        if (schema->second.count(value) == 0 && schema->second.count("*") == 0) {
            m_values[key] = kInvalidMarker;
            m_rejectedValue = true;
            result = kRejectedValue;
            continue;
        }
        m_values[key] = value;
    }
    return result;
}

std::string EndpointOptions::ToString() const
{
    std::string text;
    for (const auto& [key, value] : m_values) {
        if (value == kInvalidMarker) continue;
        text += '#';
        text += key;
        text += '=';
        text += value;
    }
    return text;
}

std::string EndpointOptions::Get(const std::string& key) const
{
    std::string value;
    // "tlsverify=no" is refused by the camera schema and reads as empty here, not as "off", so
    // verification stays on.
    return Find(key, value) == kFound ? value : std::string();
}

int EndpointOptions::Find(const std::string& key, std::string& value) const
{
    auto it = m_values.find(key);
    if (it == m_values.end()) return kAbsent;
    if (it->second == kInvalidMarker) return kInvalid;
    value = it->second;
    return kFound;
}

int EndpointOptions::Set(const std::string& key, const std::string& value)
{
    // Neither lowered nor checked against the schema, unlike in Parse; a key in capitals becomes a
    // separate entry.
    auto [it, added] = m_values.insert_or_assign(key, value);
    (void)it;
    return added ? kAdded : kReplaced;
}

int EndpointOptions::Erase(const std::string& key) { return m_values.erase(key) != 0 ? kErased : kNothingErased; }
