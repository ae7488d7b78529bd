#pragma once
// The project's materials (data/materials.xml), loaded once per test program for the tests
// that need their effects, physics, glyphs and detail parameters; the data folder joins the
// resource manager's base paths so effects and textures resolve.

#include "keelson/misc/path.hpp"
#include "keelson/misc/resource_manager.hpp"
#include "keelson/props/props.hpp"
#include "keelson/scene/material/matlib.hpp"

#include <string>

namespace keelson::testing {

inline KSSharedPtr<KSMaterialLib> projectMaterials()
{
    static KSSharedPtr<KSMaterialLib> lib = [] {
        const std::string data = VANESIM_SOURCE_DATA_DIR;
        keelson::ResourceManager::instance()->addBasePath(KSPath(data));
        static KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
        KSSharedPtr<KSMaterialLib> l = new KSMaterialLib;
        l->load(KSPath(data), KSPath(data + "/materials.xml"), root.get());
        return l;
    }();
    return lib;
}

} // namespace keelson::testing
