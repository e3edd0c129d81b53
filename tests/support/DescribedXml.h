// What a description call writes into an element of a description tree, printed and parsed back
// with TinyXML so that tests read it with TinyXML's interface.
#pragma once

#include <tinyxml.h>

#include <memory>

#include "ipcam/XmlTree.h"

// describe(node) fills a root element of that name; the document's root element is it.
template <typename Describe>
std::unique_ptr<TiXmlDocument> DescribedXml(const char* name, Describe describe)
{
    ipcam::XmlTree tree;
    describe(tree.AddRoot(name));
    auto document = std::make_unique<TiXmlDocument>();
    document->Parse(ipcam::PrintXml(tree).c_str());
    return document;
}
