/*
 * Builds an element tree out of nodes and attributes taken from fixed-size blocks that the tree
 * owns, so their addresses stay put while it grows and they are freed together with it. Children
 * and attributes are singly linked lists with a tail pointer, which keeps insertion order and
 * makes linking a child constant time. The document is itself a node, so roots and nested children
 * are linked by the same method.
 */
#include "ipcam/XmlTree.h"

#include <charconv>
#include <utility>

namespace ipcam {

XmlNode* XmlTree::Make(const char* name)
{
    XmlNode* node = m_nodes.New();
    node->m_tree = this;
    node->m_name = name;
    return node;
}

XmlNode* XmlTree::AddRoot(const char* name) { return m_top.LinkEndChild(Make(name)); }

XmlNode* XmlNode::Make(const char* name) const { return m_tree->Make(name); }

XmlNode* XmlNode::LinkEndChild(XmlNode* child)
{
    // Null passes through. The child must not be linked already: linking the last child again
    // would point its m_next at itself, and walks over the list would not end.
    if (child == nullptr) return nullptr;
    if (m_lastChild != nullptr)
        m_lastChild->m_next = child;
    else
        m_firstChild = child;
    m_lastChild = child;
    return child;
}

void XmlNode::InsertEndChild(std::shared_ptr<const TiXmlElement> element)
{
    if (!element) return;
    XmlNode* node = m_tree->m_nodes.New();
    node->m_tree = m_tree;
    node->m_shared = std::move(element);
    LinkEndChild(node);
}

void XmlNode::SetValue(const char* name, std::string_view value)
{
    const std::string_view key(name);
    for (Attr* a = m_firstAttribute; a != nullptr; a = a->next) {
        if (key == a->name) {
            a->value = value;
            return;
        }
    }
    Attr* added = m_tree->m_attributes.New();
    added->name = key;
    added->value = value;
    if (m_lastAttribute != nullptr)
        m_lastAttribute->next = added;
    else
        m_firstAttribute = added;
    m_lastAttribute = added;
}

void XmlNode::SetAttribute(const char* name, const std::string& value) { SetValue(name, value); }

void XmlNode::SetAttribute(const char* name, const char* value) { SetValue(name, value); }

void XmlNode::SetAttribute(const char* name, int value)
{
    // The longest value, -2147483648, takes 11 characters; to_chars writes no terminator, so one
    // byte is kept back for it.
    char text[16];
    *std::to_chars(text, text + sizeof text - 1, value).ptr = '\0';
    SetValue(name, text);
}

const char* XmlNode::Attribute(const char* name) const
{
    const std::string_view key(name);
    for (const Attr* a = m_firstAttribute; a != nullptr; a = a->next)
        if (key == a->name) return a->value.c_str();
    return nullptr;
}

XmlNode* XmlNode::FirstChildElement(const char* name) const
{
    // Shared nodes have an empty m_name, so they are skipped before the names are compared.
    for (XmlNode* child = m_firstChild; child != nullptr; child = child->m_next)
        if (!child->m_shared && child->m_name == name) return child;
    return nullptr;
}

}  // namespace ipcam
