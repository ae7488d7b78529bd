#pragma once
// Tessim::Element: one node of a Tessim configuration document (aircraft, engine, system,
// script, output, initial-condition files), built by the XML reader and then only read by
// the loaders: child lookup by name, attributes, trimmed data lines, numeric reads, reads
// converted between physical units through one process-wide table of factors, and random
// dispersion of numeric reads for Monte-Carlo runs.
//
// Elements are reference counted (KSSharedPtr); a parent owns its children, the parent link
// does not own. Lookups hand out plain pointers into the tree.
//
// Errors: a read that cannot succeed (missing mandatory element, non-numeric number,
// unknown or unconvertible unit, unknown dispersion type) throws AVElementError, a
// ks_exception carrying the file and line of the element at fault; the loader that asked
// reports it and refuses the file. Warnings go to standard error and reading goes on.
//
// Threads: built and read by one thread at a time; only the count is atomic.

#include "keelson/debug/exception.hpp"
#include "keelson/threads/referenced.hpp"
#include "src/FDM/Tessim/math/column_vector3.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Tessim {

/// A configuration error found at a place in a file.
class AVElementError : public ks_exception
{
public:
    AVElementError(const std::string& message, const ks_location& location) noexcept;
    const ks_location& getLocation() const noexcept { return _location; }
    /// The location text ("\nIn file F: line L\n") followed by the message.
    std::string getFormattedMessage() const override;

private:
    ks_location _location;
};

/// The location text of a file and line: a line break, "In file ", the file, ": line ",
/// the line and a line break.
std::string SourceLocationText(const std::string& file, int line);

class Element;
using Element_ptr = KSSharedPtr<Element>;

/// Where a reader makes the elements of its documents: side by side in blocks of a few up to
/// a few hundred, which cost one allocation a block instead of one an element and keep a
/// document's elements together in memory. A block also holds its elements' names (each name
/// once a block) and lends them the texts of their attributes and data lines, which then take
/// no allocation of their own and go with the block. Elements outlive their maker: a block
/// goes when its last element and its maker are gone, so a kept element holds at most its
/// block and the block's texts. Used by one thread; the elements may go on any.
class AVElementBlocks
{
public:
    AVElementBlocks() = default;
    ~AVElementBlocks();
    AVElementBlocks(const AVElementBlocks&) = delete;
    AVElementBlocks& operator=(const AVElementBlocks&) = delete;

    Element* Make(std::string_view name, const std::shared_ptr<const std::string>& file);

    /// Adds an attribute to the text GiveAttributes gives the element made last; a name
    /// already added keeps its value (XML names each once).
    void AddAttribute(const char* n, const char* v);
    /// Gives `e`, made here and without attributes, those added since the last call.
    void GiveAttributes(Element* e);
    /// Appends lines to `e`, made here, as Element::AppendDataLines does; an element without
    /// lines yet borrows them from its block.
    void AppendDataLines(Element* e, const char* text, size_t size, const uint32_t* starts, size_t count);

    struct Block;

private:
    void Leave();
    const std::string* Name(std::string_view name);

    Block* _block = nullptr;
    size_t _used = 0;  // of the slots of _block
    size_t _nextSlots = 8;
    std::string _attributes;  // for the next element
    static constexpr unsigned kNameCacheBits = 6;
    std::array<const std::string*, size_t(1) << kNameCacheBits> _nameCache{};  // names of _block
};

class Element final : public KSReferenced
{
public:
    /// An element on its own; the reader's come from AVElementBlocks, and both kinds go by
    /// delete as their last handle drops them.
    static void* operator new(size_t size);
    static void operator delete(void* p);

    explicit Element(std::string_view name);
    /// An element of the file whose name `file` shares with the file's other elements.
    Element(std::string_view name, const std::shared_ptr<const std::string>& file);
    ~Element();
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    const std::string& GetName() const { return *name; }
    void SetName(const std::string& n);
    Element* GetParent() const { return parent; }
    void SetParent(Element* p) { parent = p; }
    const std::string& GetFileName() const { return *file; }
    void SetFileName(const std::string& f) { SetFileName(std::make_shared<const std::string>(f)); }
    /// Shares one file name text among the many elements of a file.
    void SetFileName(const std::shared_ptr<const std::string>& f);
    int GetLineNumber() const { return line_number; }
    void SetLineNumber(int l) { line_number = l; }
    unsigned GetNumDataLines() const { return DataLines(); }
    unsigned GetNumChildren() const { return static_cast<unsigned>(child_count); }
    /// The attributes by name.
    std::map<std::string, std::string> GetAttributes() const;

    void AddChild(Element* child);
    void PutAttribute(const std::string& n, const std::string& v);
    /// Adds an attribute the element does not have yet (XML names each once) from the
    /// parser's texts; one it has already keeps its value.
    void AddNewAttribute(const char* n, const char* v);
    bool ReplaceAttribute(const std::string& n, const std::string& v);
    void AppendDataLine(const std::string& line);
    /// Appends a line that holds no leading blank or tab already.
    void AppendTrimmedDataLine(const char* text, size_t length);
    /// Appends the `count` lines of `text` (`size` bytes: each line trimmed and followed by a
    /// line feed), the line at i starting at `starts[i]`, in one step: a table's rows cost
    /// one growth of the text and of the line starts, not a check and a copy call per row.
    void AppendDataLines(const char* text, size_t size, const uint32_t* starts, size_t count);

    bool HasAttribute(const std::string& n) const { return FindAttribute(n).found; }
    std::string GetAttribute(const std::string& n) const;
    double GetAttributeNumber(const std::string& n) const;
    /// The data line at `i`; empty text past the last line.
    std::string GetDataLine(unsigned i = 0) const;
    double GetDataNumber();

    Element* FindChild(const std::string& n = "");
    Element* FindNextChild(const std::string& n = "");
    Element* GetChild(unsigned i);
    Element* GetNextChild();
    unsigned CountChildren(const std::string& n = "");

    std::string FindElementText(const std::string& n);
    double FindElementNumber(const std::string& n);
    bool FindElementBoolean(const std::string& n);
    double FindElementValueInUnit(const std::string& n, const std::string& target);
    double FindElementNumberFromTo(const std::string& n, const std::string& from, const std::string& to);
    AVColumnVector3 FindElementVectorInUnit(const std::string& target = "");
    double ApplyDispersion(Element* item, double value, const std::string& supplied, const std::string& target);

    void InheritAttributes(const Element* other);
    std::string SourceLocation() const { return SourceLocationText(*file, line_number); }
    /// An AVElementError located at this element.
    AVElementError Error(const std::string& message) const { return {message, {*file, line_number}}; }
    /// The indented listing of the subtree.
    std::string DumpText(unsigned indent = 0) const;
    void Dump(unsigned indent = 0) const;

    /// The factor of a conversion, or null when there is none.
    static const double* ConversionFactor(const std::string& from, const std::string& to);

private:
    friend class AVElementBlocks;
    struct InBlock {};
    /// An element of a block, which holds `name` and `file`.
    Element(const std::string* name, const std::string* file, InBlock);

    // One attribute entry of an attribute text: its name and value, where the entry begins,
    // where its value's length begins, and where the entry ends.
    struct AttributeEntry {
        std::string_view name, value;
        size_t begin = 0, value_begin = 0, end = 0;
    };
    // An entry of the name, or where one would go.
    struct AttributeFind {
        bool found = false;
        AttributeEntry entry;
    };
    static AttributeEntry AttributeAt(std::string_view text, size_t at);
    static AttributeFind FindIn(std::string_view text, std::string_view n);
    /// Adds an entry to an attribute text unless it holds the name.
    static void AddAttributeTo(std::string& text, std::string_view n, std::string_view v);
    std::string_view Attributes() const { return attribute_text.View(); }
    AttributeFind FindAttribute(std::string_view n) const;
    void InsertAttribute(size_t at, std::string_view n, std::string_view v);
    void SetAttributeValue(const AttributeEntry& e, std::string_view v);
    template <typename F>
    void ForEachAttribute(F&& f) const
    {
        const std::string_view text = Attributes();
        for (size_t at = 0; at < text.size();) {
            const AttributeEntry e = AttributeAt(text, at);
            f(e.name, e.value);
            at = e.end;
        }
    }

    void CheckUnits(const std::string& supplied, const std::string& target, const Element* at) const;
    static const std::shared_ptr<const std::string>& NoFile();
    static double Convert(double value, const std::string& supplied, const std::string& target);

    // A run of values that is either lent by the element's block (capacity 0: it stays where it
    // is and goes with the block) or held in an allocation of the element's own, which the
    // first change of a lent run makes and Free() lets go. Sizes are 32 bits, as the line
    // starts are.
    template <typename T>
    class Run
    {
    public:
        Run() = default;
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;

        size_t size() const { return _size; }
        bool empty() const { return _size == 0; }
        const T* data() const { return _data; }
        T* data() { return _data; }
        const T& operator[](size_t i) const { return _data[i]; }
        std::basic_string_view<T> View() const { return {_data, _size}; }
        /// An empty run takes `size` values that someone else keeps.
        void Lend(T* data, size_t size)
        {
            _data = data;
            _size = static_cast<uint32_t>(size);
        }
        /// Room for `more` values past the end, in the run's own allocation; where they go.
        T* Extend(size_t more);
        void Append(const T* values, size_t count)
        {
            if (count > 0)
                std::copy(values, values + count, Extend(count));
        }
        void Assign(std::basic_string_view<T> values)
        {
            _size = 0;
            Append(values.data(), values.size());
        }
        void Free()
        {
            if (_capacity != 0)
                std::allocator<T>().deallocate(_data, _capacity);
        }

    private:
        T* _data = nullptr;
        uint32_t _size = 0;
        uint32_t _capacity = 0;  // 0: lent or empty
    };

    // Names and files set after the making, and those of an element made on its own.
    struct Own {
        std::string name;
        std::shared_ptr<const std::string> file;
    };
    Own& Owned();

    // The children in order: up to three in the element itself (most elements with children
    // have two or three, which then take no allocation), more in one array whose room is the
    // next power of two of their count, in the place of those three.
    static constexpr uint32_t kInlineChildren = 3;
    union ChildSlots {
        ChildSlots() {}
        ~ChildSlots() {}
        Element_ptr inline_[kInlineChildren];
        Element_ptr* heap;
    };
    struct ChildView {
        Element_ptr* first;
        uint32_t count;
        size_t size() const { return count; }
        bool empty() const { return count == 0; }
        Element_ptr& operator[](size_t i) const { return first[i]; }
        Element_ptr* begin() const { return first; }
        Element_ptr* end() const { return first + count; }
    };
    ChildView Children() const
    {
        Element_ptr* const first = child_count > kInlineChildren ? child_slots.heap
                                                                 : const_cast<Element_ptr*>(child_slots.inline_);
        return {first, static_cast<uint32_t>(child_count)};
    }

    // The number of data lines: every line ends in a line feed, so a text holds one more line
    // than it has starts.
    unsigned DataLines() const { return data_text.empty() ? 0 : static_cast<unsigned>(data_starts.size()) + 1; }
    std::string_view Line(size_t i) const
    {
        const size_t start = i == 0 ? 0 : data_starts[i - 1];
        const size_t end = i < data_starts.size() ? data_starts[i] : data_text.size();
        return data_text.View().substr(start, end - 1 - start);
    }

    // What the element's going reads comes first, beside the reference count, in the first
    // 56 bytes (a cache line with the block's header before them): the children, the parent
    // link (which the parent clears), what the element owns. Tearing a tree down then reads
    // one line of each element. An element of a reader takes 120 bytes, its texts lying in
    // its block.
    static constexpr uint32_t kMostChildren = (uint32_t(1) << 30) - 1;
    uint32_t child_count : 30 = 0;
    // Which of the runs may hold an allocation of their own.
    static constexpr uint32_t kOwnAttributes = 1, kOwnData = 2;
    uint32_t owned_runs : 2 = 0;
    ChildSlots child_slots;
    Element* parent = nullptr;
    std::unique_ptr<Own> own;
    unsigned element_index = 0;
    int line_number = -1;
    // The name: one of its block's, or the element's own.
    const std::string* name;
    // The file's name; a reader's element shares it with the others of its block, which
    // holds it, and one named otherwise holds its own.
    const std::string* file;
    // The attributes in name order, one entry each in one text: the length of the name, the
    // name, the length of the value, the value, the lengths seven bits a byte (the last byte
    // of a length below 0x80).
    Run<char> attribute_text;
    // The data lines, each followed by a line feed, in one text, and where each line after
    // the first starts: a table of many rows is one text and one list of starts.
    Run<char> data_text;
    Run<uint32_t> data_starts;  // of lines 1 … DataLines() - 1
};

} // namespace Tessim
