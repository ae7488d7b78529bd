/*
 * Makes loader options that search one folder and loads 2D textures through them; the same options
 * serve to find a file and then to read it.
 */
#include "keelson/scene/util/texture.hpp"

#include "keelson/debug/logstream.hpp"

#include <osgDB/FileUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

osg::ref_ptr<osgDB::Options> KSMakeFolderOptions(const std::string& folder)
{
    const osgDB::Options* defaults = osgDB::Registry::instance()->getOptions();
    // The registry's options are shared, so the path is set on a clone; if the registry has none,
    // fresh options take their place.
    osg::ref_ptr<osgDB::Options> options = defaults ? static_cast<osgDB::Options*>(defaults->clone(osg::CopyOp()))
                                                    : new osgDB::Options;
    options->setDatabasePath(folder);
    return options;
}

osg::ref_ptr<osg::Texture2D> KSLoadTexture2D(bool staticData, const std::string& file, const osgDB::Options* options,
                                             bool wrapS, bool wrapT)
{
    std::string found = osgDB::findDataFile(file, options);
    // An empty name means the file was not found; that and a failed read end in the same warning
    // and null.
    osg::ref_ptr<osg::Image> image = found.empty() ? nullptr : osgDB::readImageFile(found, options);
    if (!image) {
        KS_LOG(KS_OSG, KS_WARN, "texture not found or unreadable: " << file);
        return nullptr;
    }
    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(image.get());
    texture->setWrap(osg::Texture::WRAP_S, wrapS ? osg::Texture::REPEAT : osg::Texture::CLAMP_TO_EDGE);
    texture->setWrap(osg::Texture::WRAP_T, wrapT ? osg::Texture::REPEAT : osg::Texture::CLAMP_TO_EDGE);
    texture->setDataVariance(staticData ? osg::Object::STATIC : osg::Object::DYNAMIC);
    return texture;
}
