// Writing and reading the stream-settings tree. Elements without content are never written;
// reading leaves what an element does not mention, and drops a part that a named child cannot fill.
#include "device/StreamSettings.h"

#include <tinyxml.h>

#include <limits>
#include <memory>
#include <optional>
#include <sstream>

#include "ipcam/XmlTree.h"
#include "plugin/HostMessages.h"

namespace SS {

namespace {

// An unsigned decimal number in full, with an optional sign; '-' negates modulo 2^32.
std::optional<uint32_t> WholeNumber(const std::string& text)
{
    size_t at = 0;
    bool negative = false;
    // A sign is taken only at the very start, and text that is empty or a sign alone is refused
    // just below, so "-" and "" give no number.
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    if (at == text.size()) return std::nullopt;
    uint64_t value = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(text[at] - '0');
        // Testing after each digit keeps value below 2^32 before the next multiplication, so the
        // 64-bit sum cannot wrap however long the text is. "4294967296" is refused at its last
        // digit.
        if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    }
    const auto number = static_cast<uint32_t>(value);
    // "-1" becomes 4294967295 and "-0" stays 0.
    return negative ? static_cast<uint32_t>(0u - number) : number;
}

// "Min" or "Max" when present: false for one that is not a whole number.
bool ReadBound(const TiXmlElement* element, const char* attribute, uint32_t& field, uint16_t& flags,
               uint16_t flag)
{
    const char* text = element->Attribute(attribute);
    // An absent bound is a success that leaves field and flag alone, so a bound from an earlier
    // read of the same variable stays in force.
    if (text == nullptr) return true;
    std::optional<uint32_t> number = WholeNumber(text);
    if (!number) {
        ipPlugin::Log(LogWarn, "StreamSettings - %s %s '%s' is not a number; the element is ignored",
                      element->Value(), attribute, text);
        return false;
    }
    field = *number;
    flags |= flag;
    return true;
}

// Reads the parent's first child of that name into the part, made when absent; no such child
// changes nothing. A part the child cannot fill is dropped.
template <typename Part, typename Read>
int ReadChildInto(std::shared_ptr<Part>& part, const TiXmlElement* parent, const char* name, Read read)
{
    const TiXmlElement* child = parent ? parent->FirstChildElement(name) : nullptr;
    if (child == nullptr) return 0;
    if (!part) part = std::make_shared<Part>(name);
    const int result = read(child, *part);
    // The reader works in place and may have changed some fields before it failed, so the part is
    // dropped whole, even one that existed before the call. Other holders of the shared pointer
    // still see the half-read object.
    if (result == 0) part.reset();
    return result;
}

void SetUnsigned(ipcam::XmlNode* element, const char* name, uint32_t value)
{
    element->SetAttribute(name, std::to_string(value));
}

// Whether a "Default" or "Selected" attribute is set: only a leading '1' counts.
int StateOf(const TiXmlElement* element, const char* attribute)
{
    // "1" and "10" count as set, "true" and an absent attribute do not. The result is kYes or kNo,
    // so an option that has been read no longer holds kNotSet.
    const char* text = element->Attribute(attribute);
    return text != nullptr && text[0] == '1' ? kYes : kNo;
}

}  // namespace

int RangeVariable::WriteXml(const std::shared_ptr<RangeVariable>& variable, ipcam::XmlNode* parent)
{
    if (!variable || parent == nullptr) return 0;
    ipcam::XmlNode* element = parent->Make(variable->name.c_str());
    SetUnsigned(element, "Value", variable->value);
    // The flag decides, not the number: a minimum of 0 that was given is written, and one never
    // given is left out.
    if (variable->flags & kMinGiven) SetUnsigned(element, "Min", variable->minimum);
    if (variable->flags & kMaxGiven) SetUnsigned(element, "Max", variable->maximum);
    parent->LinkEndChild(element);
    return 1;
}

int RangeVariable::ReadChild(std::shared_ptr<RangeVariable>& variable, const TiXmlElement* parent,
                             const char* name)
{
    return ReadChildInto(variable, parent, name, &RangeVariable::ReadXml);
}

int RangeVariable::ReadXml(const TiXmlElement* element, RangeVariable& variable)
{
    if (const char* text = element->Attribute("Value")) {
        // Formatted extraction: leading white space skipped, the number ends where it cannot go on.
        std::istringstream stream(text);
        uint32_t value = 0;
        // "12abc" reads as 12 and "5.5" as 5, while "abc" or an empty text fails. This is looser
        // than the bounds below, which must be numbers to their last character.
        if (!(stream >> value)) return 0;
        variable.value = value;
    }
    // A bad bound fails the whole variable although its new value is already stored; ReadChild
    // then drops the variable, so callers going through it never keep the mixture.
    if (!ReadBound(element, "Min", variable.minimum, variable.flags, kMinGiven)) return 0;
    if (!ReadBound(element, "Max", variable.maximum, variable.flags, kMaxGiven)) return 0;
    return 1;
}

std::string StepVariable::JoinSteps() const
{
    std::string joined;
    for (size_t at = 0; at < steps.size(); ++at) {
        if (at != 0) joined += ',';
        joined += steps[at];
    }
    return joined;
}

int StepVariable::WriteXml(const std::shared_ptr<StepVariable>& variable, ipcam::XmlNode* parent)
{
    if (!variable || parent == nullptr) return 0;
    ipcam::XmlNode* element = parent->Make(variable->name.c_str());
    element->SetAttribute("Value", variable->value);
    // The steps are written whenever the flag is set, even for an empty list, which gives an empty
    // attribute.
    if (variable->flags & kStepsGiven) element->SetAttribute("Steps", variable->JoinSteps());
    parent->LinkEndChild(element);
    return 1;
}

int StepVariable::ReadChild(std::shared_ptr<StepVariable>& variable, const TiXmlElement* parent,
                            const char* name)
{
    const TiXmlElement* child = parent ? parent->FirstChildElement(name) : nullptr;
    if (child == nullptr) return 0;
    const char* steps = child->Attribute("Steps");
    // A plain numeric element has no "Steps", so it creates no step variable here. An existing one
    // still counts as read, but takes neither the new "Value" nor loses its old steps.
    if (steps == nullptr) return variable ? 1 : 0;
    if (!variable) variable = std::make_shared<StepVariable>(name);
    if (const char* value = child->Attribute("Value")) variable->value = value;
    // A new list replaces the old one; without this, reading twice would append the steps again.
    variable->steps.clear();
    std::string piece;
    // The loop also handles the terminating null, which closes the last piece like a separator
    // does. Empty pieces are skipped: "10,,20|30" gives 10, 20 and 30.
    for (const char* at = steps;; ++at) {
        const char c = *at;
        if (c == '\0' || c == ',' || c == '|' || c == ':' || c == '"') {
            if (!piece.empty()) variable->steps.push_back(std::move(piece));
            // A moved-from string has no promised content, so it is emptied before the next piece
            // is collected.
            piece.clear();
            if (c == '\0') break;
        } else {
            piece += c;
        }
    }
    variable->flags |= kStepsGiven;
    return 1;
}

int BitrateXmlClass::WriteXml(const std::shared_ptr<BitrateXmlClass>& option, ipcam::XmlNode* parent)
{
    // The enabled member is set by code alone: it is neither written as an attribute nor changed
    // by ReadXml. Disabling an option simply leaves its element out.
    if (!option || parent == nullptr || !option->enabled) return 0;
    ipcam::XmlNode* element = parent->Make(option->name.c_str());
    if (option->isDefault == kYes) element->SetAttribute("Default", "1");
    if (option->selected == kYes) element->SetAttribute("Selected", "1");
    // The results are joined with |=, which does not short-circuit, so every variable is written
    // even after one has succeeded.
    int written = StepVariable::WriteXml(option->qualitySteps, element);
    for (const auto* range :
         {&option->quality, &option->minimumBitrate, &option->maximumBitrate, &option->targetBitrate})
        written |= RangeVariable::WriteXml(*range, element);
    // Default and Selected do not count as content: an option that carries only these marks is not
    // linked.
    if (written == 0) return 0;
    parent->LinkEndChild(element);
    return 1;
}

int BitrateXmlClass::ReadChild(std::shared_ptr<BitrateXmlClass>& option, const TiXmlElement* parent,
                               const char* name)
{
    return ReadChildInto(option, parent, name, &BitrateXmlClass::ReadXml);
}

int BitrateXmlClass::ReadXml(const TiXmlElement* element, BitrateXmlClass& option)
{
    // Both states are overwritten on each read, so an element without these attributes clears a
    // selection made earlier.
    option.isDefault = StateOf(element, "Default");
    option.selected = StateOf(element, "Selected");
    // One "Quality" element feeds both the range (a numeric "Value") and the steps ("Steps").
    int read = RangeVariable::ReadChild(option.quality, element, "Quality");
    // Either reading may succeed alone. With Value "High" and Steps "Low,High" the range fails and
    // is dropped, while the step variable takes both attributes, and the option still counts as
    // read.
    read |= StepVariable::ReadChild(option.qualitySteps, element, "Quality");
    read |= RangeVariable::ReadChild(option.minimumBitrate, element, "MinimumBitrate");
    read |= RangeVariable::ReadChild(option.maximumBitrate, element, "MaximumBitrate");
    read |= RangeVariable::ReadChild(option.targetBitrate, element, "TargetBitrate");
    return read;
}

// The order must match the Index enumeration, since ReadXml stores the child named kOptionNames[i]
// in options[i].
const char* const RateControlXMLClass::kOptionNames[kOptionCount] = {"CQ", "CBR", "MINMAX", "CVBR"};

int RateControlXMLClass::WriteXml(const std::shared_ptr<RateControlXMLClass>& rateControl,
                                  ipcam::XmlNode* parent)
{
    if (!rateControl || parent == nullptr) return 0;
    ipcam::XmlNode* element = parent->Make(rateControl->name.c_str());
    int written = 0;
    for (const auto& option : rateControl->options)
        written |= BitrateXmlClass::WriteXml(option, element);
    if (written == 0) return 0;
    parent->LinkEndChild(element);
    return 1;
}

int RateControlXMLClass::ReadXml(const TiXmlElement* element, RateControlXMLClass& rateControl)
{
    int read = 0;
    // Each option stands for itself: one that cannot be read is dropped by ReadChild without
    // stopping the others. The result is 1 as soon as one was read.
    for (int index = 0; index < kOptionCount; ++index)
        read |= BitrateXmlClass::ReadChild(rateControl.options[index], element, kOptionNames[index]);
    return read;
}

void RateControlXMLClass::Select(int index)
{
    for (int at = 0; at < kOptionCount; ++at)
        if (options[at]) options[at]->selected = at == index ? kYes : kNo;
}

int RateControlXMLClass::GetSelected() const
{
    // Reading does not force a single selection, so when a document marks both CBR and CVBR, the
    // lower index, 1, is returned. An option still at kNotSet is not selected.
    for (int at = 0; at < kOptionCount; ++at)
        if (options[at] && options[at]->selected == kYes) return at;
    return -1;
}

int StreamSettings::WriteXml(ipcam::XmlNode* parent) const
{
    if (parent == nullptr || !rateControl) return 0;
    ipcam::XmlNode* element = parent->Make(name.c_str());
    // With nothing to write below it, the settings element is never linked, so the parent does not
    // gain an empty element.
    if (RateControlXMLClass::WriteXml(rateControl, element) == 0) return 0;
    parent->LinkEndChild(element);
    return 1;
}

int StreamSettings::ReadXml(const TiXmlElement* element, StreamSettings& settings)
{
    // An existing rate control stays even when nothing could be read, so its holders keep seeing
    // the same object; single options inside it can still be dropped. Only the path below, where
    // none exists yet, discards the rate control on failure.
    if (settings.rateControl) {
        const TiXmlElement* child = element ? element->FirstChildElement("RateControl") : nullptr;
        return child != nullptr ? RateControlXMLClass::ReadXml(child, *settings.rateControl) : 0;
    }
    return ReadChildInto(settings.rateControl, element, "RateControl", &RateControlXMLClass::ReadXml);
}

// The signed 64-bit result keeps -1 apart from every 32-bit quality, including 4294967295.
int64_t StreamSettings::GetCqQuality(bool onlyWhenSelected) const
{
    if (!rateControl) return -1;
    const std::shared_ptr<BitrateXmlClass>& cq = rateControl->Option(RateControlXMLClass::kCQ);
    if (!cq || !cq->quality) return -1;
    if (onlyWhenSelected && rateControl->GetSelected() != RateControlXMLClass::kCQ) return -1;
    return cq->quality->value;
}

}  // namespace SS
