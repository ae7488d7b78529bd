#pragma once
// A read-file callback that behaves like no callback at all: each of its read operations
// passes the call on to the callback installed in the scene graph's registry when there is
// one, else does the registry's own read. Subclasses override single operations (a tile's
// object node overrides readNode) and keep the others working as everywhere else.
//
// Threads: the pager's threads; it holds no state.

#include <osgDB/Callbacks>

#include <string>

namespace keelson {

class OptionsReadFileCallback : public osgDB::ReadFileCallback
{
public:
    osgDB::ReaderWriter::ReadResult openArchive(const std::string& filename, osgDB::ReaderWriter::ArchiveStatus status,
                                                unsigned int indexBlockSizeHint,
                                                const osgDB::Options* options) override;
    osgDB::ReaderWriter::ReadResult readObject(const std::string& filename, const osgDB::Options* options) override;
    osgDB::ReaderWriter::ReadResult readImage(const std::string& filename, const osgDB::Options* options) override;
    osgDB::ReaderWriter::ReadResult readHeightField(const std::string& filename,
                                                    const osgDB::Options* options) override;
    osgDB::ReaderWriter::ReadResult readNode(const std::string& filename, const osgDB::Options* options) override;
    osgDB::ReaderWriter::ReadResult readShader(const std::string& filename, const osgDB::Options* options) override;

protected:
    ~OptionsReadFileCallback() override = default;

private:
    /// The registry's callback unless it is this one.
    osgDB::ReadFileCallback* registryCallback() const;
};

} // namespace keelson
