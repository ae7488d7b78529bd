#include "keelson/props/tiedpropertylist.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/props/property_handle.hpp"

namespace keelson {

TiedPropertyList::~TiedPropertyList()
{
    _root.reset();
    if (!empty()) {
        KS_LOG(KS_GENERAL, KS_ALERT,
               "Detected properties with dangling ties. Use 'Untie' before removing a TiedPropertyList.");
        // The accessors point into the owner that is going away with this list.
        Untie();
    }
}

void TiedPropertyList::setRoot(std::string_view path, int index)
{
    KSPropertyNode* global = PropertyHandleBase::getDefaultRoot();
    _root = global ? global->getNode(path, index, true) : nullptr;
}

void TiedPropertyList::Untie()
{
    while (!empty()) {
        back()->untie();
        pop_back();
    }
}

void TiedPropertyList::logTieFailure(KSPropertyNode* node)
{
    KS_LOG(KS_GENERAL, KS_WARN, "Failed to tie property " << node->getPath(false));
}

} // namespace keelson
