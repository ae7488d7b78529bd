#include "src/FDM/Tessim/xml/xml_parse.hpp"

#include "keelson/platform/canonical_path.hpp"
#include "src/FDM/Tessim/host_hooks.hpp"
#include "src/FDM/Tessim/tes_base.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iostream>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Tessim {

namespace {

// The C white-space characters of the "C" locale.
inline bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The first byte of [p, end) that is no blank. Runs of spaces (a table's indentation, the
// blanks between elements) are passed sixteen bytes at a time where the machine has SSE2,
// eight elsewhere.
inline const char* skipBlanks(const char* p, const char* const end)
{
#if defined(__SSE2__)
    const __m128i spaces = _mm_set1_epi8(' ');
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, spaces))) & 0xffffu;
        if (other == 0) {
            p += 16;
            continue;
        }
        p += std::countr_zero(other);  // the spaces before the first other byte
        if (!isBlank(*p))
            return p;
        ++p;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        constexpr uint64_t kSpaces = 0x2020202020202020ull;
        while (end - p >= 8) {
            uint64_t word;
            std::memcpy(&word, p, sizeof word);
            const uint64_t differs = word ^ kSpaces;
            if (differs == 0) {
                p += 8;
                continue;
            }
            p += std::countr_zero(differs) / 8;  // the spaces before the first other byte
            if (!isBlank(*p))
                return p;
            ++p;
        }
    }
    while (p < end && isBlank(*p))
        ++p;
    return p;
}

} // namespace

void AVXMLParse::startElement(const char* name, const XMLAttributes& atts)
{
    // One text of the file's name for all its elements, made at the first of them and
    // handed to each as it is made (not set after: a shared text's count changes once).
    if (!file_name)
        file_name = std::make_shared<const std::string>(getPath());
    if (document_) {
        FlushDataLines();
        Element* child = blocks.Make(name, file_name);
        child->SetParent(current_element);
        current_element->AddChild(child);
        current_element = child;
    } else {
        document_ = blocks.Make(name, file_name);
        current_element = document_.get();
    }
    current_element->SetLineNumber(getLine());
    const int count = atts.size();
    if (count > 0) {
        for (int i = 0; i < count; ++i)
            blocks.AddAttribute(atts.getName(i), atts.getValue(i));
        blocks.GiveAttributes(current_element);
    }
}

void AVXMLParse::endElement(const char*)
{
    FlushDataLines();
    if (current_element)
        current_element = current_element->GetParent();
}

void AVXMLParse::startXML()
{
    // Each parse reads a document of its own: a reader used again starts a new tree rather
    // than adding to the one it built last.
    reset();
    started = true;
    file_name.reset();  // the source's name is known only once its parse runs
}

inline void AVXMLParse::OpenLine()
{
    line_starts.push_back(static_cast<uint32_t>(text_size));
    line_open = true;
}

inline const char* AVXMLParse::AppendToLineFeed(const char* s, const char* const end)
{
    const size_t length = static_cast<size_t>(end - s);
#if defined(__SSE2__)
    // A row of a table: searched and copied in one pass, sixteen bytes at a time, the last
    // sixteen bytes read again where the length is no multiple of sixteen (those read twice
    // hold no line feed: the chunk before had none). Each store is whole, into room kept
    // past the text; what it puts past the line's end is not part of the text.
    if (length >= 16) {
        if (text_size + length + 16 > text_capacity)
            GrowText(length + 16);
        char* const out = text.get() + text_size;
        const __m128i feeds = _mm_set1_epi8('\n');
        const auto copyChunk = [&](const char* chunk) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (chunk - s)), bytes);
            return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, feeds)));
        };
        const char* chunk = s;
        unsigned found = 0;
        for (; end - chunk > 16; chunk += 16)
            if ((found = copyChunk(chunk)) != 0)
                break;
        if (found == 0) {
            chunk = end - 16;
            found = copyChunk(chunk);
        }
        const char* const stop = found != 0 ? chunk + std::countr_zero(found) : end;
        text_size += static_cast<size_t>(stop - s);
        return stop;
    }
#endif
    const void* found = std::memchr(s, '\n', length);
    const char* const stop = found ? static_cast<const char*>(found) : end;
    const size_t copied = static_cast<size_t>(stop - s);
    if (text_size + copied + 1 > text_capacity)
        GrowText(copied + 1);
    std::memcpy(text.get() + text_size, s, copied);
    text_size += copied;
    return stop;
}

inline void AVXMLParse::CloseLine()
{
    // The line's first byte is no blank: the trim stops there at the latest.
    char* const bytes = text.get();
    size_t size = text_size;
    while (isBlank(bytes[size - 1]))
        --size;
    bytes[size] = '\n';
    text_size = size + 1;
    line_open = false;
}

void AVXMLParse::GrowText(size_t more)
{
    const size_t capacity = std::max({text_capacity * 2, text_size + more, size_t(256)});
    std::unique_ptr<char[]> grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (text_size > 0)
        std::memcpy(grown.get(), text.get(), text_size);
    text = std::move(grown);
    text_capacity = capacity;
}

void AVXMLParse::data(const char* s, int length)
{
    // The text is cut into trimmed lines as it comes: blanks that open a line (and the empty
    // lines between) are dropped on arrival, a line feed ends the line, and the element gets
    // the finished lines in one step at the next tag. Most texts are the blanks between
    // elements, which then cost no copy; a table's row comes as its line and a line feed of
    // its own, each taken in one step.
    if (length == 1 && *s == '\n') {
        if (line_open)
            CloseLine();
        return;
    }
    DataPieces(s, length);
}

// Apart from data(), so that the line feeds (half of all pieces) take no frame.
[[gnu::noinline]] void AVXMLParse::DataPieces(const char* s, int length)
{
    const char* const end = s + length;
    while (s < end) {
        if (!line_open) {
            s = skipBlanks(s, end);
            if (s == end)
                return;
            OpenLine();
        }
        const char* const stop = AppendToLineFeed(s, end);
        if (stop == end)
            return;
        CloseLine();
        s = stop + 1;
    }
}

void AVXMLParse::warning(const char* message, int line, int column)
{
    std::cerr << "Warning: " << message << " line: " << line << " column: " << column << std::endl;
}

void AVXMLParse::FlushDataLines()
{
    if (line_open)
        CloseLine();
    if (current_element && !line_starts.empty())
        blocks.AppendDataLines(current_element, text.get(), text_size, line_starts.data(), line_starts.size());
    text_size = 0;
    line_starts.clear();
}

void AVXMLParse::reset()
{
    document_.reset();
    current_element = nullptr;
    text_size = 0;
    line_starts.clear();
    line_open = false;
}

Element_ptr LoadTessimDocument(const KSPath& path, AVXMLParse& parser, bool report)
{
    if (path.isNull()) {
        std::cerr << "No filename given." << std::endl;
        return nullptr;
    }
    KSPath file = path;
    if (file.extension().empty())
        file.concat(".xml");
    // A file that cannot be opened or read fails before the parse starts; one that fails
    // later is malformed, and that error goes on to the caller.
    parser.started = false;
    try {
        readXML(file, parser);
    } catch (const ks_io_exception&) {
        if (parser.started)
            throw;
        if (report)
            std::cerr << "Could not open file: " << file.utf8Str() << std::endl;
        return nullptr;
    }
    return parser.GetDocument();
}

KSPath ResolveXMLFilePath(const KSPath& folder, const std::string& name)
{
    KSPath full = folder.isNull() ? KSPath(name) : KSPath(folder, name);
    if (full.extension() != "xml")
        full.concat(".xml");
    return full.exists() ? full : KSPath();
}

bool IsInsideFolders(const KSPath& path, const std::vector<KSPath>& folders)
{
    const auto real = keelson::platform::resolvePath(path.utf8Str());
    if (!real)
        return false;
    for (const KSPath& folder : folders) {
        if (folder.isNull())
            continue;
        const auto top = keelson::platform::resolvePath(folder.utf8Str());
        if (top && KSPath(*real).isWithin(KSPath(*top)))
            return true;
    }
    return false;
}

KSPath AVFolderIncludeOwner::ResolveModelPath(const KSPath& file) const
{
    KSPath found = ResolveXMLFilePath(_folder, file.utf8Str());
    if (found.isNull() && HostHooks().resolveResource)
        found = HostHooks().resolveResource(file.utf8Str());
    return found;
}

std::vector<KSPath> AVFolderIncludeOwner::AllowedFolders() const
{
    std::vector<KSPath> folders{_folder};
    for (const KSPath& extra : HostHooks().readableFolders)
        folders.push_back(extra);
    return folders;
}

Element* AVIncludeLoader::Open(Element* el)
{
    const std::string file = el->GetAttribute("file");
    if (file.empty())
        return el;
    KSPath path = KSPath::fromUtf8(file);
    if (path.isAbsolute())
        throw el->Error("Included file " + file + " must be given relative to the aircraft's folder.");
    path = _owner->ResolveModelPath(path);
    if (!path.isNull() && !IsInsideFolders(path, _owner->AllowedFolders()))
        throw el->Error("Included file " + file + " lies outside the aircraft's and the data folders.");

    const std::string key = path.utf8Str();
    Element_ptr document;
    auto cached = _cache.find(key);
    if (cached != _cache.end()) {
        document = cached->second;
    } else {
        AVXMLParse parser;
        document = path.isNull() ? nullptr : LoadTessimDocument(path, parser, true);
        if (!document) {
            std::cerr << std::endl << el->SourceLocation() << "Could not open file: " << file << std::endl;
            return nullptr;
        }
        _cache[key] = document;
    }
    if (document->GetName() != el->GetName()) {
        document->SetParent(el);
        el->AddChild(document.get());
    }
    return document.get();
}

} // namespace Tessim
