#pragma once
// Reading Tessim files into element trees: AVXMLParse, the visitor of the core XML front
// end that builds one file's tree; LoadTessimDocument, the one way a Tessim file is read;
// ResolveXMLFilePath, which finds a file by folder and name; and AVIncludeLoader, which
// follows a configuration element's "file" attribute, reading each file once per loader.
//
// Includes are confined: an absolute "file" path is refused, and the resolved file must lie
// inside one of the owner's allowed folders (the aircraft's folder, the data folder); ".."
// inside them is fine.
//
// Errors: malformed XML and unreadable files raise the front end's ks_io_exception with file,
// line and column; a refused include raises AVElementError at the including element; a file
// that is not found is reported on standard error and gives null.

#include "keelson/misc/path.hpp"
#include "keelson/misc/xml_reader.hpp"
#include "src/FDM/Tessim/xml/element.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Tessim {

class AVXMLParse : public XMLVisitor
{
public:
    AVXMLParse() = default;

    void startXML() override;
    void startElement(const char* name, const XMLAttributes& atts) override;
    void endElement(const char* name) override;
    void data(const char* s, int length) override;
    void warning(const char* message, int line, int column) override;

    void FlushDataLines();
    void reset();
    Element* document() const { return document_.get(); }
    Element_ptr GetDocument() const { return document_; }
    /// Set when a parse has begun: its source opened and read.
    bool started = false;

private:
    /// data() of more than one byte.
    void DataPieces(const char* s, int length);
    void OpenLine();
    /// Appends [s, end) up to its first line feed to the open line; returns the line feed,
    /// or end when there is none.
    const char* AppendToLineFeed(const char* s, const char* end);
    void CloseLine();
    void GrowText(size_t more);

    // The finished lines of the pending text, each followed by a line feed, then the line
    // still open (no leading blank, not yet trimmed at its end); where each line starts.
    // While a line is open a byte is spare past the text, for the line feed that closes it.
    std::unique_ptr<char[]> text;
    size_t text_size = 0;
    size_t text_capacity = 0;
    std::vector<uint32_t> line_starts;
    bool line_open = false;
    std::shared_ptr<const std::string> file_name;
    AVElementBlocks blocks;
    Element_ptr document_;
    Element* current_element = nullptr;
};

/// Reads one file with the given visitor and returns its root; null (after a message on
/// standard error when `report` is set) when the path is empty or the file cannot be opened.
/// A path without extension gets ".xml".
Element_ptr LoadTessimDocument(const KSPath& path, AVXMLParse& parser, bool report = true);

/// folder/name, with ".xml" appended unless the extension is exactly "xml"; empty when the
/// file does not exist.
KSPath ResolveXMLFilePath(const KSPath& folder, const std::string& name);

/// Whether `path` lies inside one of `folders` (after following links).
bool IsInsideFolders(const KSPath& path, const std::vector<KSPath>& folders);

/// What an include loader asks of the model that loads: where a relative file name leads
/// and which folders files may come from.
class AVIncludeOwner
{
public:
    virtual ~AVIncludeOwner() = default;
    /// The file's full path, or an empty path when it is not found.
    virtual KSPath ResolveModelPath(const KSPath& file) const = 0;
    virtual std::vector<KSPath> AllowedFolders() const = 0;
};

/// An owner that resolves in one folder, through the host's resource providers after that,
/// and allows that folder and the host's readable folders.
class AVFolderIncludeOwner : public AVIncludeOwner
{
public:
    /// An empty folder (the folder of a file named without one) is the current folder.
    explicit AVFolderIncludeOwner(const KSPath& folder) : _folder(folder.utf8Str().empty() ? KSPath(".") : folder) {}
    KSPath ResolveModelPath(const KSPath& file) const override;
    std::vector<KSPath> AllowedFolders() const override;

private:
    KSPath _folder;
};

class AVIncludeLoader
{
public:
    explicit AVIncludeLoader(const AVIncludeOwner* owner) : _owner(owner) {}
    /// The element to read in place of `el`: `el` itself without a "file" attribute, the
    /// included file's root (attached below `el` when its name differs), or null when the
    /// file is not found.
    Element* Open(Element* el);

private:
    const AVIncludeOwner* _owner;
    std::map<std::string, Element_ptr> _cache;
};

} // namespace Tessim
