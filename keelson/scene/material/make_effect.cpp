#include "keelson/scene/material/make_effect.hpp"

namespace keelson {

osg::ref_ptr<osg::Object> makeEffect(const std::string&, bool, const osgDB::Options*)
{
    return nullptr;
}

osg::ref_ptr<osg::Object> makeEffect(const KSPropertyNode*, bool, const osgDB::Options*)
{
    return nullptr;
}

} // namespace keelson
