// Prints the material a materials file gives a name at a place, as the scenery would choose
// it: the later definition that applies wins.
//
//   matlib-query <materials file> <name> <lon> <lat>
//
// The data folder is the file's folder; textures and effects are found below it. Exit
// status 0 with a material, 1 without one or for an unreadable file, 2 for a usage error.

#include "keelson/misc/resource_manager.hpp"
#include "keelson/scene/material/matlib.hpp"
#include "keelson/scene/material/probe/texture_report.hpp"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    char* end = nullptr;
    if (argc != 5) {
        std::cerr << "usage: matlib-query <materials file> <name> <lon> <lat>\n";
        return 2;
    }
    const double lon = std::strtod(argv[3], &end);
    const bool lonOk = end && !*end;
    const double lat = std::strtod(argv[4], &end);
    if (!lonOk || !end || *end) {
        std::cerr << "usage: matlib-query <materials file> <name> <lon> <lat>\n";
        return 2;
    }
    const std::filesystem::path file = std::filesystem::absolute(argv[1]);
    const KSPath dataRoot(file.parent_path().string());
    keelson::ResourceManager::instance()->addBasePath(dataRoot);
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    KSSharedPtr<KSMaterialLib> lib = new KSMaterialLib;
    try {
        lib->load(dataRoot, KSPath(file.string()), root.get());
    } catch (const ks_exception& e) {
        std::cerr << argv[1] << ": " << e.getFormattedMessage() << "\n";
        return 1;
    }
    KSMaterial* material = lib->find(argv[2], float(lon), float(lat));
    if (!material) {
        std::cout << "no material " << argv[2] << " at (" << lon << ", " << lat << ")\n";
        return 1;
    }
    std::cout << "material " << argv[2] << " at (" << lon << ", " << lat << "): names";
    for (const std::string& name : material->get_names())
        std::cout << " " << name;
    std::cout << "\n";
    keelson::probe::describeMaterial(*material, std::cout);
    return 0;
}
