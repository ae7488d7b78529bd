#pragma once
// The scene-graph file plug-in of RVX terrain files. The scene graph's registry hands every
// read of a ".rvx" (or ".rvx.gz") name to it; it passes the loader options on to the
// terrain loader and turns the result or the loader's exception into a read result:
// a tile node (FILE_LOADED), FILE_NOT_HANDLED when the loader gives no node, and
// ERROR_IN_READING_FILE (with the log line "error reading:<file>:<message>") when the
// file cannot be read.
//
// Registered while the program starts, with the model registry's "rvx" callback (no cache,
// no optimisation, a group collision tree for the tile). A ".gz" name is routed by the
// extension under it, so "x.rvx.gz" takes the same path and other compressed files keep
// theirs.
//
// Threads: readNode runs on the pager's threads, several at once; the plug-in holds no state.

#include <osgDB/ReaderWriter>

#include <string>

namespace keelson {

class KSReaderWriterRVX : public osgDB::ReaderWriter
{
public:
    KSReaderWriterRVX();

    const char* className() const override { return "RVX Database reader"; }
    bool acceptsExtension(const std::string& extension) const override;
    ReadResult readNode(const std::string& fileName, const osgDB::Options* options) const override;
};

/// Whether the plug-in and its read callback are registered (always, once the program runs).
bool rvxReaderRegistered();

} // namespace keelson
