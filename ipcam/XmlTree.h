// A document that is built, printed and dropped (the device description, over a megabyte for a
// full recorder and built on every pass with a change): elements and attributes only, kept in
// blocks the tree owns, and elements kept by their owners as TinyXML elements that are shared,
// never copied. The methods are TinyXML's of the same names; ipcam::PrintXml prints a tree as
// TinyXML prints the same document.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TiXmlElement;

namespace ipcam {

class XmlTree;

class XmlNode {
public:
    XmlNode() = default;
    XmlNode(const XmlNode&) = delete;
    XmlNode& operator=(const XmlNode&) = delete;

    // A new element of the same tree, not linked yet (freed with the tree either way).
    XmlNode* Make(const char* name) const;
    // Links an element of the same tree as the last child; returns it.
    XmlNode* LinkEndChild(XmlNode* child);
    // A TinyXML element as the last child, printed as it is when the tree is printed: its owner
    // replaces it and never changes it once shared.
    void InsertEndChild(std::shared_ptr<const TiXmlElement> element);

    // Sets the value of the attribute of that name where it is, or adds the attribute last.
    void SetAttribute(const char* name, const std::string& value);
    void SetAttribute(const char* name, const char* value);
    void SetAttribute(const char* name, int value);
    // The attribute's value, or null.
    const char* Attribute(const char* name) const;

    // The first child element of that name (not a shared TinyXML one), or null.
    XmlNode* FirstChildElement(const char* name) const;

private:
    friend class XmlTree;
    friend class XmlTreePrinter;
    void SetValue(const char* name, std::string_view value);

    struct Attr {
        std::string name;
        std::string value;
        Attr* next = nullptr;
    };

    XmlTree* m_tree = nullptr;
    std::string m_name;
    std::shared_ptr<const TiXmlElement> m_shared;  // set: this node stands for that element
    Attr* m_firstAttribute = nullptr;
    Attr* m_lastAttribute = nullptr;
    XmlNode* m_firstChild = nullptr;
    XmlNode* m_lastChild = nullptr;
    XmlNode* m_next = nullptr;
};

class XmlTree {
public:
    XmlTree() { m_top.m_tree = this; }
    XmlTree(const XmlTree&) = delete;
    XmlTree& operator=(const XmlTree&) = delete;

    // The document starts with TinyXML's empty declaration ("<?xml ?>").
    void Declare() { m_declared = true; }
    // A new element after the document's others.
    XmlNode* AddRoot(const char* name);
    XmlNode* Make(const char* name);

private:
    friend class XmlNode;
    friend class XmlTreePrinter;
    static constexpr size_t kBlock = 512;
    template <typename T>
    struct Blocks {
        std::vector<std::unique_ptr<T[]>> blocks;
        size_t used = kBlock;
        T* New()
        {
            if (used == kBlock) {
                blocks.emplace_back(new T[kBlock]);
                used = 0;
            }
            return &blocks.back()[used++];
        }
    };

    Blocks<XmlNode> m_nodes;
    Blocks<XmlNode::Attr> m_attributes;
    bool m_declared = false;
    XmlNode m_top;  // the document: its children are the root elements
};

// The text TinyXML's printer makes of the same document (ipcam/XmlPrint.cpp).
std::string PrintXml(const XmlTree& tree, size_t expected = 0);

}  // namespace ipcam
