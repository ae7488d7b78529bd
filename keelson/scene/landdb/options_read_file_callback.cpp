/*
 * Each read looks up the registry's callback anew and passes its arguments on unchanged, so a
 * callback installed or removed at run time counts from the next read. Without one, five of the
 * six reads use the registry's Implementation methods, and images go through ImageUtils instead.
 */
#include "keelson/scene/landdb/options_read_file_callback.hpp"

#include "keelson/scene/util/image_utils.hpp"

#include <osgDB/Registry>

namespace keelson {

using ReadResult = osgDB::ReaderWriter::ReadResult;

osgDB::ReadFileCallback* OptionsReadFileCallback::registryCallback() const
{
    // This object may itself be the callback installed in the registry. Handing it back would make
    // a read such as readNode call itself without end, so that case counts as having none.
    osgDB::ReadFileCallback* callback = osgDB::Registry::instance()->getReadFileCallback();
    return callback == this ? nullptr : callback;
}

ReadResult OptionsReadFileCallback::openArchive(const std::string& filename, osgDB::ReaderWriter::ArchiveStatus status,
                                                unsigned int indexBlockSizeHint, const osgDB::Options* options)
{
    if (osgDB::ReadFileCallback* callback = registryCallback())
        return callback->openArchive(filename, status, indexBlockSizeHint, options);
    // The Implementation method does the read itself. The registry's plain openArchive would first
    // consult the callback in the options, which may be this object, and so come straight back
    // here. The object, height field, node and shader reads below depend on the same choice.
    return osgDB::Registry::instance()->openArchiveImplementation(filename, status, indexBlockSizeHint, options);
}

ReadResult OptionsReadFileCallback::readObject(const std::string& filename, const osgDB::Options* options)
{
    if (osgDB::ReadFileCallback* callback = registryCallback())
        return callback->readObject(filename, options);
    return osgDB::Registry::instance()->readObjectImplementation(filename, options);
}

ReadResult OptionsReadFileCallback::readImage(const std::string& filename, const osgDB::Options* options)
{
    if (osgDB::ReadFileCallback* callback = registryCallback())
        return callback->readImage(filename, options);
    return ImageUtils::readImageFile(filename, options);
}

ReadResult OptionsReadFileCallback::readHeightField(const std::string& filename, const osgDB::Options* options)
{
    if (osgDB::ReadFileCallback* callback = registryCallback())
        return callback->readHeightField(filename, options);
    return osgDB::Registry::instance()->readHeightFieldImplementation(filename, options);
}

ReadResult OptionsReadFileCallback::readNode(const std::string& filename, const osgDB::Options* options)
{
    if (osgDB::ReadFileCallback* callback = registryCallback())
        return callback->readNode(filename, options);
    return osgDB::Registry::instance()->readNodeImplementation(filename, options);
}

ReadResult OptionsReadFileCallback::readShader(const std::string& filename, const osgDB::Options* options)
{
    if (osgDB::ReadFileCallback* callback = registryCallback())
        return callback->readShader(filename, options);
    return osgDB::Registry::instance()->readShaderImplementation(filename, options);
}

} // namespace keelson
