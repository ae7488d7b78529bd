#pragma once
// Property-list files: XML documents whose element tree maps one to one onto a subtree of
// property nodes. Reading overlays a document onto an existing subtree (nodes found or made
// by name and index, values replaced, nothing removed); writing selects nodes by their
// attribute bits, so a tree can be saved with only the nodes marked for archiving.
//
//   <?xml version="1.0"?>
//   <PropertyList>
//     <engine n="1">
//       <rpm type="double" archive="y">2400</rpm>
//     </engine>
//   </PropertyList>
//
// Reader errors are ks_io_exceptions carrying the file, line and column. Errors in included
// files are kept and thrown after the including document has been read, so everything else
// it says is in the tree. Includes nest at most kMaxIncludeDepth deep, a file may not
// include itself, directly or through others, and one read includes at most
// kMaxIncludedFiles files and kMaxReadBytes bytes in all.
//
// Threads: the calling thread, which must own the tree (the main thread in practice).

#include "keelson/props/props.hpp"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <unordered_map>

class KSPath;

namespace keelson::props {
/// How deep includes may nest before the read fails.
inline constexpr int kMaxIncludeDepth = 32;
/// How deep elements may nest in one document. Deeper trees would be walked recursively by
/// every later subtree operation, so a hostile file could exhaust the stack.
inline constexpr int kMaxElementDepth = 1000;
/// How many files one read may include in all, and how many bytes it may read in all (the
/// first document and every included one): a few small files that include each other many
/// times over would otherwise read for hours and grow the tree without bound.
inline constexpr int kMaxIncludedFiles = 10000;
inline constexpr int64_t kMaxReadBytes = int64_t(256) << 20;
} // namespace keelson::props

/// Reads a property-list file into `startNode`. `defaultMode` is ORed into the attribute
/// bits of every element (0 in most places, USERARCHIVE for saved user settings);
/// `extended` allows the "vec3d" and "vec4d" types.
void readProperties(const KSPath& file, KSPropertyNode* startNode, int defaultMode = 0,
                    bool extended = false);
/// The documents a read left out of the elements that include them. Many elements of one
/// file often include the same table; a caller that reads each such element together with
/// its document can take the document once instead of a copy in each.
struct KSIncludedDocuments {
    /// Whether the document of `element` (a node the read made, with its parent) may be
    /// left out; the caller reads the elements it says yes to with their documents.
    std::function<bool(const KSPropertyNode* element)> mayLeaveOut;
    /// The documents left out, by element. Each is a tree nobody changes any more;
    /// `element`'s children are the document's followed by its own, as a plain read would
    /// have made them there, and no name is among both. The same tree may be handed to
    /// later reads, on any thread, while its file is unchanged (see keelson::props::
    /// DocumentKeepLimits): read it through its const accessors only, and look up no path
    /// from its root (a root's lookups fill its path cache).
    std::unordered_map<const KSPropertyNode*, KSSharedPtr<const KSPropertyNode>> documents;
};

namespace keelson::props {
/// An included document that one read took several times is kept, read-only, for later
/// reads (of any thread) while its file is unchanged: a read that includes it again takes
/// it from memory instead of reading the file, where it makes the tree the file makes. Each
/// use checks the file's identity (device, inode, size, modification and change times to
/// the nanosecond, one stat); any difference, or a file gone, reads it again. Kept are
/// documents that a copy reproduces exactly and whose nodes only hold text (no typed
/// values, attribute bits or links), least recently used out beyond these limits.
struct DocumentKeepLimits {
    size_t documents = 8;              // 0: nothing is kept
    int64_t bytes = int64_t(1) << 20;  // of the kept documents' files, in all
    /// A file changed less than this before it is read is not kept: a second change within
    /// one tick of the file system's clock could leave every value of its stat as it was.
    int64_t settleNanoseconds = 2'000'000'000;
};
/// Sets the limits and drops every document kept so far.
void setDocumentKeepLimits(const DocumentKeepLimits& limits);
DocumentKeepLimits documentKeepLimits();
/// What the keep holds and has done since it was last cleared.
struct DocumentKeepCounts {
    uint64_t taken = 0;  // includes served from memory
    uint64_t kept = 0;   // documents put in
    size_t documents = 0;
    int64_t bytes = 0;
};
DocumentKeepCounts documentKeepCounts();
/// Drops every kept document (and zeroes the counts).
void clearDocumentKeep();
} // namespace keelson::props

/// As readProperties(file, ...), but an element `included` agrees to, whose own children
/// share no name with its document's, may get the document in `included.documents`
/// instead: where the tree would be the same (nothing else of the read reopens the
/// element, links into it or moves it). The rest of the tree, and all of it after a failed
/// read, is what a plain read makes.
void readProperties(const KSPath& file, KSPropertyNode* startNode, KSIncludedDocuments& included,
                    int defaultMode = 0, bool extended = false);
/// Reads a document from a stream; `base` names it and locates its includes.
void readProperties(std::istream& input, KSPropertyNode* startNode, const std::string& base = "",
                    int defaultMode = 0, bool extended = false);
/// Reads a complete document held in memory (includes are looked up without a base folder).
void readProperties(const char* buffer, int length, KSPropertyNode* startNode, int defaultMode = 0,
                    bool extended = false);
/// Reads a document that came from outside (a download): as above, but an "include" fails
/// the read instead of opening the file it names.
void readUntrustedProperties(const char* buffer, size_t length, KSPropertyNode* startNode);
/// The same for a document read from a stream while it arrives.
void readUntrustedProperties(std::istream& input, KSPropertyNode* startNode);
/// The same for a document that came from outside and was stored in a file (a downloaded
/// catalogue kept for the next run): the file is read straight into the parser, and
/// failures name it.
void readUntrustedProperties(const KSPath& file, KSPropertyNode* startNode);

/// Writes the children of `startNode`: all of them with `writeAll`, else those that (or a
/// descendant of which) carry a bit of `archiveFlag`. Throws ks_io_exception when the stream
/// fails while writing.
void writeProperties(std::ostream& output, const KSPropertyNode* startNode, bool writeAll = false,
                     int archiveFlag = KSPropertyNode::ARCHIVE);
/// As above, but asks `refuse` of each node before it is written (and of the "_attr_" node
/// and its children, which become the node's attributes): at the first it refuses, the write
/// stops and false comes back, `output` then holding a part of the document only. Nodes that
/// are not written are not asked. True when the whole document was written.
bool writePropertiesUnless(std::ostream& output, const KSPropertyNode* startNode, bool writeAll, int archiveFlag,
                           const std::function<bool(const KSPropertyNode*)>& refuse);
/// Writes a file, making its folder when missing. The document goes to a temporary file
/// beside it which then replaces the file in one rename, so a failed write (disk full)
/// leaves the old file as it was; the failure is thrown as ks_io_exception.
void writeProperties(const KSPath& file, const KSPropertyNode* startNode, bool writeAll = false,
                     int archiveFlag = KSPropertyNode::ARCHIVE);
void writeProperties(const std::string& file, const KSPropertyNode* startNode);

/// Copies one value by the type of `in` (an alias copies its target's value). True when
/// there was nothing to copy; otherwise the setter's result.
bool copyPropertyValue(const KSPropertyNode* in, KSPropertyNode* out);
/// Copies a subtree: value, attribute bits, then each child into the child of the same name
/// and index (made when missing). A failing child makes the result false; the copy goes on.
bool copyProperties(const KSPropertyNode* in, KSPropertyNode* out);
/// As above, but only the parts that carry a bit of `attributeMask` (everything below a
/// node that carries one); the first failure ends the copy.
bool copyProperties(const KSPropertyNode* in, KSPropertyNode* out, int attributeMask);
/// As above, with a predicate choosing the nodes to copy.
bool copyPropertiesIf(const KSPropertyNode* in, KSPropertyNode* out,
                      const std::function<bool(const KSPropertyNode*)>& predicate);
