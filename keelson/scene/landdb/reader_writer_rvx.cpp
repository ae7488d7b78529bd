#include "keelson/scene/landdb/reader_writer_rvx.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/scene/landdb/reader_writer_spt.hpp"
#include "keelson/scene/landdb/reader_writer_stg.hpp"
#include "keelson/scene/landdb/rvx_loader.hpp"
#include "keelson/scene/model/model_registry.hpp"

#include <osgDB/FileNameUtils>
#include <osgDB/Registry>

namespace keelson {

namespace {

/// The extension that decides how a name is read: the one under ".gz" for compressed files.
std::string innerExtension(const std::string& fileName)
{
    const std::string ext = osgDB::getLowerCaseFileExtension(fileName);
    if (ext != "gz")
        return ext;
    return osgDB::getLowerCaseFileExtension(osgDB::getNameLessExtension(fileName));
}

} // namespace

KSReaderWriterRVX::KSReaderWriterRVX()
{
    supportsExtension("rvx", "Keelson rvx database format");
}

bool KSReaderWriterRVX::acceptsExtension(const std::string& extension) const
{
    const std::string lower = osgDB::convertToLowerCase(extension);
    if (lower == "gz")
        return true;
    return osgDB::ReaderWriter::acceptsExtension(lower);
}

osgDB::ReaderWriter::ReadResult KSReaderWriterRVX::readNode(const std::string& fileName,
                                                            const osgDB::Options* options) const
{
    // Only terrain files: another compressed file is left to the reader of its own kind.
    if (innerExtension(fileName) != "rvx")
        return ReadResult(ReadResult::FILE_NOT_HANDLED);
    const auto* ksOptions = dynamic_cast<const KSReaderWriterOptions*>(options);
    try {
        osg::ref_ptr<osg::Node> node = ksLoadRVX(fileName, ksOptions);
        if (!node.valid())
            return ReadResult(ReadResult::FILE_NOT_HANDLED);
        return ReadResult(node.get(), ReadResult::FILE_LOADED);
    } catch (const ks_exception& e) {
        KS_LOG(KS_IO, KS_WARN, "error reading:" << fileName << ":" << e.getFormattedMessage());
        return ReadResult(ReadResult::ERROR_IN_READING_FILE);
    }
}

namespace {

using RVXCallback =
    ModelRegistryCallback<DefaultProcessPolicy, NoCachePolicy, NoOptimizePolicy, NoSubstitutePolicy, BuildGroupBVHPolicy>;

/// Sends a ".gz" name to the callback of the extension under it ("x.rvx.gz" to the "rvx"
/// one), and any other to the default callback.
class CompressedNameCallback : public osgDB::ReadFileCallback
{
public:
    explicit CompressedNameCallback(const std::string&) {}
    osgDB::ReaderWriter::ReadResult readNode(const std::string& fileName, const osgDB::Options* options) override
    {
        const std::string inner = innerExtension(fileName);
        return ModelRegistry::instance()->nodeCallbackFor(inner == "gz" ? std::string() : inner)->readNode(fileName,
                                                                                                          options);
    }
};

struct ReaderRegistration {
    ReaderRegistration()
    {
        if (osgDB::Registry* registry = osgDB::Registry::instance())
            registry->addReaderWriter(new KSReaderWriterRVX);
    }
} theReaderRegistration;

ModelRegistryCallbackProxy<RVXCallback> theRvxCallback("rvx");
ModelRegistryCallbackProxy<CompressedNameCallback> theGzCallback("gz");

} // namespace

bool rvxReaderRegistered()
{
    // The tile index reader and the paged earth come with the terrain reader into every
    // program that links it.
    return stgReaderRegistered() && sptReaderRegistered();
}

} // namespace keelson

// Named by the library's link options so the registrations above are kept in every program.
extern "C" void ks_link_rvx_reader() {}
