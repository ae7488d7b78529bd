#pragma once
// Reader of XLIFF 1.2 translation files. It stores the approved translations of a file as
// text nodes under a locale entry's "strings" node, in the shape the legacy string files
// give (strings/<resource>/<id>[<index>]), so the locale looks both up alike.
//
//   <group resname="sys">
//     <trans-unit id="sys/splash-title:0" approved="yes">
//       <source>Loading</source><target>Laden</target>
//     </trans-unit>
//   </group>
//
// Malformed units and groups are logged and skipped; XML errors come from readXML.
// Threads: one reader per file, on the thread that owns the tree.

#include "keelson/misc/xml_reader.hpp"
#include "keelson/props/props.hpp"

#include <string>

namespace aerovane {

class XLIFFParser : public XMLVisitor
{
public:
    explicit XLIFFParser(KSPropertyNode* stringsRoot);

    void startXML() override {}
    void endXML() override {}
    void startElement(const char* name, const XMLAttributes& atts) override;
    void endElement(const char* name) override;
    void data(const char* s, int length) override;
    void pi(const char* target, const char* data) override {}
    void warning(const char* message, int line, int column) override;

private:
    void finishTransUnit();

    KSPropertyNode_ptr stringsRoot;
    KSPropertyNode_ptr resourceNode;
    std::string text;
    std::string unitId;
    std::string resourceName;
    std::string sourceText;
    std::string targetText;
    bool approved = false;
};

} // namespace aerovane
