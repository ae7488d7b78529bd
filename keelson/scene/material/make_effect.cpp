#include "keelson/scene/material/make_effect.hpp"

namespace keelson {

osg::ref_ptr<Effect> makeEffect(const std::string&, bool, const osgDB::Options*)
{
    return nullptr;
}

osg::ref_ptr<Effect> makeEffect(const KSPropertyNode*, bool, const osgDB::Options*)
{
    return nullptr;
}

} // namespace keelson
