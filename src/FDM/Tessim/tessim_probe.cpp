// tessim-probe: runs pieces of the Tessim library from the command line, so their checks
// can be made from outside a test program.
//
//   tessim-probe xml-dump FILE            the element tree of a file
//   tessim-probe convert VALUE FROM TO    a value converted between two units
//   tessim-probe value FILE PATH UNIT     the number of the element at PATH (child names
//                                         below the root, joined by "/") in UNIT
//   tessim-probe includes FILE            the tree after every "file" include is followed
//
// A configuration error prints its located message on standard error; the status is then 1.

#include "src/FDM/Tessim/xml/element.hpp"
#include "src/FDM/Tessim/xml/xml_parse.hpp"

#include <cstdio>
#include <iostream>
#include <string>

using namespace Tessim;

namespace {

int usage()
{
    std::cerr << "usage: tessim-probe xml-dump FILE | convert VALUE FROM TO | value FILE PATH UNIT | includes FILE"
              << std::endl;
    return 2;
}

std::string numberText(double v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.16g", v);
    return buffer;
}

Element_ptr load(const std::string& file)
{
    AVXMLParse parser;
    Element_ptr root = LoadTessimDocument(KSPath::fromUtf8(file), parser, true);
    if (!root)
        throw ks_io_exception("Could not open file: " + file);
    return root;
}

void followIncludes(AVIncludeLoader& loader, Element* el)
{
    for (unsigned i = 0; i < el->GetNumChildren(); ++i) {
        Element* child = el->GetChild(i);
        Element* opened = loader.Open(child);
        if (opened && opened != child && opened->GetParent() == child)
            continue;  // attached below the child: its own includes are its file's business
        if (opened == child)
            followIncludes(loader, child);
    }
}

int run(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "xml-dump" && argc == 3) {
        load(argv[2])->Dump();
        return 0;
    }
    if (command == "convert" && argc == 5) {
        const std::string value = argv[2];
        Element_ptr root = new Element("convert");
        Element_ptr child = new Element("value");
        root->AddChild(child.get());
        child->SetParent(root.get());
        child->SetFileName("command line");
        child->SetLineNumber(1);
        child->PutAttribute("unit", argv[3]);
        child->AppendDataLine(value);
        std::cout << numberText(root->FindElementValueInUnit("value", argv[4])) << std::endl;
        return 0;
    }
    if (command == "value" && argc == 5) {
        Element_ptr root = load(argv[2]);
        Element* el = root.get();
        std::string path = argv[3];
        size_t slash;
        while ((slash = path.find('/')) != std::string::npos) {
            el = el->FindChild(path.substr(0, slash));
            if (!el) {
                std::cerr << "No element " << argv[3] << std::endl;
                return 1;
            }
            path.erase(0, slash + 1);
        }
        std::cout << numberText(el->FindElementValueInUnit(path, argv[4])) << std::endl;
        return 0;
    }
    if (command == "includes" && argc == 3) {
        const KSPath file = KSPath::fromUtf8(argv[2]);
        Element_ptr root = load(argv[2]);
        AVFolderIncludeOwner owner(file.dirPath());
        AVIncludeLoader loader(&owner);
        followIncludes(loader, root.get());
        root->Dump();
        return 0;
    }
    return usage();
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const AVElementError& e) {
        std::cerr << e.getFormattedMessage() << std::endl;
    } catch (const ks_io_exception& e) {
        std::cerr << e.getFormattedMessage() << std::endl;
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
    }
    return 1;
}
