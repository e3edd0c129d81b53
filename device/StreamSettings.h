// The rate-control description of one video stream as a small tree, written into the server's
// documents and read back from them: the settings hold one rate control, which offers up to four
// options (CQ, CBR, MINMAX, CVBR), each with named numeric ranges and an optional list of steps.
// Parts are shared; a null pointer is an absent part. Nothing here knows about cameras.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TiXmlElement;
namespace ipcam {
class XmlNode;
}

namespace SS {

// Flags of a variable. Every variable carries kMade, which nothing tests.
enum VariableFlag : uint16_t { kMade = 1, kMinGiven = 2, kMaxGiven = 4, kStepsGiven = 8 };

// Selected and default states of an option.
enum OptionState : int { kNo = 0, kYes = 1, kNotSet = 2 };

struct RangeVariable {
    explicit RangeVariable(std::string variableName) : name(std::move(variableName)) {}
    RangeVariable(std::string variableName, uint32_t min, uint32_t max, uint32_t initial, uint16_t bits)
        : name(std::move(variableName)), minimum(min), maximum(max), value(initial), flags(bits)
    {
    }

    // Adds the variable's element ("Value", then "Min" and "Max" when given); 1 when added.
    static int WriteXml(const std::shared_ptr<RangeVariable>& variable, ipcam::XmlNode* parent);
    // Reads the parent's first child of that name. No such child: 0, nothing changed. A null
    // variable is made; one the child cannot fill is dropped.
    static int ReadChild(std::shared_ptr<RangeVariable>& variable, const TiXmlElement* parent,
                         const char* name);
    // 0 when "Value" is not a number, or "Min" or "Max" is not a whole number (logged).
    static int ReadXml(const TiXmlElement* element, RangeVariable& variable);

    std::string name;
    uint32_t minimum = 0;
    uint32_t maximum = 0;
    uint32_t value = 0;
    uint16_t flags = kMade;
};

struct StepVariable {
    explicit StepVariable(std::string variableName) : name(std::move(variableName)) {}

    // The steps joined with ",".
    std::string JoinSteps() const;
    static int WriteXml(const std::shared_ptr<StepVariable>& variable, ipcam::XmlNode* parent);
    // No such child: 0. A child without "Steps" reads nothing: the result is whether the variable
    // exists. Otherwise the variable (made when null) takes "Value" and the "Steps" pieces; 1.
    static int ReadChild(std::shared_ptr<StepVariable>& variable, const TiXmlElement* parent,
                         const char* name);

    std::string name;
    std::vector<std::string> steps;
    std::string value;
    uint16_t flags = kMade;
};

// One rate-control option.
struct BitrateXmlClass {
    explicit BitrateXmlClass(std::string optionName) : name(std::move(optionName)) {}

    // Nothing for an absent or disabled option, or one without variables; 1 when linked.
    static int WriteXml(const std::shared_ptr<BitrateXmlClass>& option, ipcam::XmlNode* parent);
    // No such child: 0, the option as it was. Otherwise the option (made when null) is read, and
    // dropped when nothing of it could be read.
    static int ReadChild(std::shared_ptr<BitrateXmlClass>& option, const TiXmlElement* parent,
                         const char* name);
    // Default and selected are always set; the result is whether any variable was read.
    static int ReadXml(const TiXmlElement* element, BitrateXmlClass& option);

    std::shared_ptr<StepVariable> qualitySteps;
    std::shared_ptr<RangeVariable> quality;
    std::shared_ptr<RangeVariable> minimumBitrate;
    std::shared_ptr<RangeVariable> maximumBitrate;
    std::shared_ptr<RangeVariable> targetBitrate;
    int selected = kNotSet;
    int isDefault = kNotSet;
    std::string name;
    bool enabled = true;
};

struct RateControlXMLClass {
    enum Index : int { kCQ = 0, kCBR = 1, kMINMAX = 2, kCVBR = 3, kOptionCount = 4 };
    static const char* const kOptionNames[kOptionCount];

    explicit RateControlXMLClass(std::string rateControlName) : name(std::move(rateControlName)) {}

    static int WriteXml(const std::shared_ptr<RateControlXMLClass>& rateControl, ipcam::XmlNode* parent);
    // Reads the options in index order; whether any was read.
    static int ReadXml(const TiXmlElement* element, RateControlXMLClass& rateControl);

    // Marks the existing option of that index selected and every other one not; an index outside
    // 0..3 clears all.
    void Select(int index);
    // The first existing option that is selected; -1 when none.
    int GetSelected() const;
    const std::shared_ptr<BitrateXmlClass>& Option(int index) const { return options[index]; }

    std::array<std::shared_ptr<BitrateXmlClass>, kOptionCount> options;
    std::string name;
};

class StreamSettings {
public:
    explicit StreamSettings(std::string settingsName) : name(std::move(settingsName)) {}
    virtual ~StreamSettings() = default;
    StreamSettings(const StreamSettings&) = delete;
    StreamSettings& operator=(const StreamSettings&) = delete;

    // Links an element named after the settings into the parent when something was written.
    int WriteXml(ipcam::XmlNode* parent) const;
    // The element is the settings' own. Without a rate control, one is made and kept only when
    // something could be read; an existing one is read in place.
    static int ReadXml(const TiXmlElement* element, StreamSettings& settings);
    // The CQ quality; with onlyWhenSelected, -1 unless CQ is the selected option. -1 when the CQ
    // option or its quality is absent.
    int64_t GetCqQuality(bool onlyWhenSelected) const;
    // The selected option's index, -1 when none or without a rate control.
    int GetSelected() const { return rateControl ? rateControl->GetSelected() : -1; }

    std::shared_ptr<RateControlXMLClass> rateControl;
    std::string name;
};

}  // namespace SS
