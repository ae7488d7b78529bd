#include "src/FDM/Tessim/xml/element.hpp"

#include "keelson/platform/environment.hpp"
#include "src/FDM/Tessim/tes_base.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <sstream>

namespace Tessim {

namespace {

using UnitTable = std::map<std::string, std::map<std::string, double>>;

// The factors are multiplicative (no offsets, so no temperatures). Later rows use earlier
// ones; a reverse pair stores the reciprocal of the factor as stored.
UnitTable makeUnitTable()
{
    UnitTable t;
    auto both = [&t](const char* a, const char* b, double f) {
        t[a][b] = f;
        t[b][a] = 1.0 / t[a][b];
    };
    auto one = [&t](const char* a, const char* b, double f) { t[a][b] = f; };

    both("M", "FT", 3.2808399);
    both("CM", "FT", 0.032808399);
    both("KM", "FT", 3280.8399);
    both("FT", "IN", 12.0);
    one("IN", "M", t["FT"]["M"] * t["IN"]["FT"]);
    one("M", "IN", t["M"]["FT"] * t["FT"]["IN"]);
    both("M2", "FT2", t["M"]["FT"] * t["M"]["FT"]);
    both("CM2", "FT2", t["CM"]["FT"] * t["CM"]["FT"]);
    both("M2", "IN2", t["M"]["IN"] * t["M"]["IN"]);
    both("FT2", "IN2", 144.0);
    both("IN3", "CC", 16.387064);
    both("FT3", "IN3", 1728.0);
    both("M3", "FT3", 35.3146667);
    both("LTR", "IN3", 61.0237441);
    both("GAL", "FT3", 0.133681);
    one("IN3", "GAL", t["FT3"]["GAL"] * t["IN3"]["FT3"]);
    one("LTR", "GAL", t["LTR"]["IN3"] * t["IN3"]["GAL"]);
    one("M3", "GAL", t["LTR"]["GAL"] * 1000.0);
    one("CC", "GAL", t["CC"]["IN3"] * t["IN3"]["GAL"]);
    both("LBS", "KG", 0.45359237);
    both("SLUG", "KG", 14.5939);
    both("SLUG*FT2", "KG*M2", 1.35594);
    both("RAD", "DEG", 180.0 / M_PI);
    both("RAD/SEC", "DEG/SEC", t["RAD"]["DEG"]);
    both("LBS/FT", "N/M", 14.5939);
    both("LBS/FT/SEC", "N/M/SEC", 14.5939);
    both("LBS/FT2/SEC2", "N/M2/SEC2", 47.880259);
    both("WATTS", "HP", 0.001341022);
    both("N", "LBS", 0.22482);
    both("KTS", "FT/SEC", 1.68781);
    one("M/S", "FT/S", 3.2808399);
    one("M/S", "KTS", t["M/S"]["FT/S"] / t["KTS"]["FT/SEC"]);
    one("M/SEC", "FT/SEC", 3.2808399);
    one("FT/S", "M/S", 1.0 / t["M/S"]["FT/S"]);
    both("M/SEC", "FT/SEC", 3.2808399);
    both("KM/SEC", "FT/SEC", 3280.8399);
    both("FT*LBS", "N*M", 1.35581795);
    const double m4 = t["M"]["FT"] * t["M"]["FT"] * t["M"]["FT"] * t["M"]["FT"];
    both("M4*SEC/KG", "FT4*SEC/SLUG", m4 / t["KG"]["SLUG"]);
    both("INHG", "PSF", 70.7180803);
    both("ATM", "INHG", 29.9246899);
    both("PSI", "INHG", 2.03625437);
    both("INHG", "PA", 3386.0);
    both("LBS/FT2", "N/M2", 14.5939 / t["FT"]["M"]);
    both("LBS/FT2", "PA", t["LBS/FT2"]["N/M2"]);
    one("KG/MIN", "LBS/MIN", t["KG"]["LBS"]);
    both("N/SEC", "LBS/SEC", 0.224808943);
    both("LBS/HP*HR", "KG/KW*HR", 0.6083);
    both("KG/L", "LBS/GAL", 8.3454045);

    for (const char* unit :
         {"M", "KM", "FT", "IN", "M2", "FT2", "IN3", "CC", "M3", "FT3", "LTR", "GAL", "KG", "LBS", "KG*M2",
          "SLUG*FT2", "DEG", "RAD", "DEG/SEC", "RAD/SEC", "LBS/FT", "N/M", "LBS/FT/SEC", "N/M/SEC",
          "LBS/FT2/SEC2", "N/M2/SEC2", "HP", "WATTS", "N", "FT/SEC", "KTS", "M/S", "M/SEC", "KM/SEC", "FT*LBS",
          "N*M", "M4*SEC/KG", "FT4*SEC/SLUG", "PSI", "PSF", "INHG", "ATM", "PA", "N/M2", "LBS/FT2", "LBS/SEC",
          "KG/MIN", "LBS/MIN", "N/SEC", "LBS/HP*HR", "KG/KW*HR", "KG/L", "LBS/GAL"})
        t[unit][unit] = 1.0;
    return t;
}

const UnitTable& unitTable()
{
    static const UnitTable table = makeUnitTable();
    return table;
}

std::string numberText(double v)
{
    std::ostringstream os;
    os << v;
    return os.str();
}

void rangeWarning(const Element* child, const std::string& unit, double v)
{
    if (unit == "RAD" && std::fabs(v) > 2.0 * M_PI)
        std::cerr << child->SourceLocation() << child->GetName() << " value " << numberText(v)
                  << " RAD is outside the range [ -2*M_PI RAD ; +2*M_PI RAD ]" << std::endl;
    else if (unit == "DEG" && std::fabs(v) > 360.0)
        std::cerr << child->SourceLocation() << child->GetName() << " value " << numberText(v)
                  << " DEG is outside the range [ -360 DEG ; +360 DEG ]" << std::endl;
}

// Attribute entries' lengths: seven bits a byte, low bits first, a high bit on every byte but
// the last.
void putLength(std::string& out, size_t n)
{
    while (n >= 0x80) {
        out.push_back(static_cast<char>((n & 0x7f) | 0x80));
        n >>= 7;
    }
    out.push_back(static_cast<char>(n));
}

// A name or a value of an attribute entry: its length, then its bytes.
void putText(std::string& out, std::string_view text)
{
    putLength(out, text.size());
    out.append(text);
}

size_t getLength(const std::string& text, size_t& at)
{
    size_t n = 0;
    for (unsigned shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(text[at++]);
        n |= static_cast<size_t>(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return n;
    }
}

} // namespace

AVElementError::AVElementError(const std::string& message, const ks_location& location) noexcept
    : ks_exception(message, "Tessim", location), _location(location)
{
}

std::string AVElementError::getFormattedMessage() const
{
    return SourceLocationText(_location.getPath(), _location.getLine()) + getMessage();
}

std::string SourceLocationText(const std::string& file, int line)
{
    return "\nIn file " + file + ": line " + std::to_string(line) + "\n";
}

// Each element is preceded by a header naming its block, null for one made on its own.
// A block counts its slots not yet given back: all of them while its maker fills it (the
// maker's own share counted too), so making an element touches no shared count, and the
// maker gives back the slots it did not use when it moves on.
struct AVElementBlocks::Block {
    std::atomic<size_t> unreleased;
    size_t slots;
    std::vector<std::shared_ptr<const std::string>> files;  // the names its elements' files have
};

namespace {

struct alignas(16) ElementHeader {
    AVElementBlocks::Block* block;
};

constexpr size_t kSlotSize = (sizeof(ElementHeader) + sizeof(Element) + 15) / 16 * 16;
constexpr size_t kBlockHeaderSize = (sizeof(AVElementBlocks::Block) + 15) / 16 * 16;
constexpr size_t kMostSlots = 256;

void releaseSlots(AVElementBlocks::Block* block, size_t count)
{
    if (block->unreleased.fetch_sub(count, std::memory_order_acq_rel) == count) {
        block->~Block();
        ::operator delete(block, std::align_val_t{16});
    }
}

} // namespace

void* Element::operator new(size_t size)
{
    void* raw = ::operator new(sizeof(ElementHeader) + size, std::align_val_t{16});
    auto* header = ::new (raw) ElementHeader{nullptr};
    return header + 1;
}

void Element::operator delete(void* p)
{
    if (!p)
        return;
    auto* header = static_cast<ElementHeader*>(p) - 1;
    if (AVElementBlocks::Block* block = header->block)
        releaseSlots(block, 1);
    else
        ::operator delete(header, std::align_val_t{16});
}

AVElementBlocks::~AVElementBlocks() { Leave(); }

void AVElementBlocks::Leave()
{
    if (_block)
        releaseSlots(_block, _block->slots - _used + 1);
    _block = nullptr;
}

Element* AVElementBlocks::Make(std::string_view name, const std::shared_ptr<const std::string>& file)
{
    if (!_block || _used == _block->slots) {
        Leave();
        void* raw = ::operator new(kBlockHeaderSize + _nextSlots * kSlotSize, std::align_val_t{16});
        _block = ::new (raw) Block{{_nextSlots + 1}, _nextSlots, {}};
        _used = 0;
        _nextSlots = std::min(_nextSlots * 2, kMostSlots);
    }
    const std::shared_ptr<const std::string>& named = file ? file : Element::NoFile();
    if (_block->files.empty() || _block->files.back() != named)
        _block->files.push_back(named);
    std::byte* const slot = reinterpret_cast<std::byte*>(_block) + kBlockHeaderSize + _used * kSlotSize;
    ++_used;
    auto* header = ::new (slot) ElementHeader{_block};
    try {
        return ::new (static_cast<void*>(header + 1)) Element(name, named.get(), Element::InBlock{});
    } catch (...) {
        releaseSlots(_block, 1);
        throw;
    }
}

Element::Element(std::string_view n) : name(n), file(NoFile().get()) { unitTable(); }

Element::Element(std::string_view n, const std::shared_ptr<const std::string>& f)
    : name(n), own_file(f ? f : NoFile())
{
    file = own_file.get();
    unitTable();
}

Element::Element(std::string_view n, const std::string* f, InBlock) : name(n), file(f) { unitTable(); }

void Element::ChildList::push_back(Element* child)
{
    if (_size == _capacity) {
        const uint32_t capacity = _capacity * 2;
        auto grown = std::make_unique<Element_ptr[]>(capacity);
        Element_ptr* const from = data();
        for (uint32_t i = 0; i < _size; ++i)
            grown[i] = std::move(from[i]);
        _heap = std::move(grown);
        _capacity = capacity;
    }
    data()[_size++] = child;
}

const std::shared_ptr<const std::string>& Element::NoFile()
{
    static const std::shared_ptr<const std::string> none = std::make_shared<const std::string>();
    return none;
}

Element::~Element()
{
    for (Element_ptr& child : children)
        if (child->parent == this)
            child->parent = nullptr;
}

const double* Element::ConversionFactor(const std::string& from, const std::string& to)
{
    const UnitTable& t = unitTable();
    auto row = t.find(from);
    if (row == t.end())
        return nullptr;
    auto cell = row->second.find(to);
    return cell == row->second.end() ? nullptr : &cell->second;
}

Element::AttributeEntry Element::AttributeAt(const std::string& text, size_t at)
{
    AttributeEntry e;
    e.begin = at;
    const size_t name_length = getLength(text, at);
    e.name = std::string_view(text).substr(at, name_length);
    e.value_begin = at + name_length;
    at = e.value_begin;
    const size_t value_length = getLength(text, at);
    e.value = std::string_view(text).substr(at, value_length);
    e.end = at + value_length;
    return e;
}

Element::AttributeFind Element::FindAttribute(std::string_view n) const
{
    AttributeFind f;
    for (size_t at = 0; at < attribute_text.size();) {
        f.entry = AttributeAt(attribute_text, at);
        const int order = f.entry.name.compare(n);
        if (order >= 0) {
            f.found = order == 0;
            return f;
        }
        at = f.entry.end;
    }
    f.entry = AttributeEntry{};
    f.entry.begin = attribute_text.size();
    return f;
}

void Element::InsertAttribute(size_t at, std::string_view n, std::string_view v)
{
    if (at == attribute_text.size()) {
        putText(attribute_text, n);
        putText(attribute_text, v);
        return;
    }
    std::string entry;
    putText(entry, n);
    putText(entry, v);
    attribute_text.insert(at, entry);
}

void Element::SetAttributeValue(const AttributeEntry& e, std::string_view v)
{
    std::string value;
    putText(value, v);
    attribute_text.replace(e.value_begin, e.end - e.value_begin, value);
}

std::map<std::string, std::string> Element::GetAttributes() const
{
    std::map<std::string, std::string> all;
    ForEachAttribute([&all](std::string_view n, std::string_view v) { all.emplace(n, v); });
    return all;
}

void Element::PutAttribute(const std::string& n, const std::string& v)
{
    const AttributeFind f = FindAttribute(n);
    if (f.found)
        SetAttributeValue(f.entry, v);
    else
        InsertAttribute(f.entry.begin, n, v);
}

void Element::AddNewAttribute(const char* n, const char* v)
{
    const AttributeFind f = FindAttribute(n);
    if (!f.found)
        InsertAttribute(f.entry.begin, n, v);
}

bool Element::ReplaceAttribute(const std::string& n, const std::string& v)
{
    const AttributeFind f = FindAttribute(n);
    if (!f.found)
        return false;
    SetAttributeValue(f.entry, v);
    return true;
}

void Element::AppendDataLine(const std::string& line)
{
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos)
        AppendTrimmedDataLine(line.data(), line.size());
    else
        AppendTrimmedDataLine(line.data() + first, line.size() - first);
}

void Element::AppendTrimmedDataLine(const char* text, size_t length)
{
    if (data_lines > 0)
        data_starts.push_back(static_cast<uint32_t>(data_text.size()));
    ++data_lines;
    data_text.append(text, length);
    data_text.push_back('\n');
}

void Element::AppendDataLines(const char* text, size_t size, const uint32_t* starts, size_t count)
{
    if (count == 0)
        return;
    const size_t at = data_text.size();
    data_text.append(text, size);
    // The first line of an element has no start of its own.
    const size_t first = data_lines == 0 ? 1 : 0;
    const size_t start = data_starts.size();
    data_starts.resize(start + count - first);
    for (size_t i = first; i < count; ++i)
        data_starts[start + i - first] = static_cast<uint32_t>(at + starts[i]);
    data_lines += static_cast<unsigned>(count);
}

std::string Element::GetAttribute(const std::string& n) const
{
    const AttributeFind f = FindAttribute(n);
    return f.found ? std::string(f.entry.value) : std::string();
}

double Element::GetAttributeNumber(const std::string& n) const
{
    std::string value = GetAttribute(n);
    if (value.empty())
        throw Error("Expecting numeric attribute value, but got no data");
    AVTesBase::Trim(value);
    if (!AVTesBase::IsNumber(value))
        throw Error("Expecting numeric attribute value, but got: " + value);
    const double v = AVTesBase::ToNumber(value);
    if (!std::isfinite(v))
        throw Error("The attribute " + n + " of <" + name + "> is not a finite number: " + value);
    return v;
}

std::string Element::GetDataLine(unsigned i) const
{
    return i < data_lines ? std::string(Line(i)) : std::string();
}

double Element::GetDataNumber()
{
    if (data_lines == 1) {
        std::string line(Line(0));
        AVTesBase::Trim(line);
        if (!AVTesBase::IsNumber(line))
            throw Error("Expected numeric value, but got: " + line);
        const double v = AVTesBase::ToNumber(line);
        if (!std::isfinite(v))
            throw Error("The value of <" + name + "> is not a finite number: " + line);
        return v;
    }
    if (data_lines > 1) {
        std::string message = "Attempting to get single data value in element <" + name + "> from multiple lines:\n";
        message += data_text;
        throw Error(message);
    }
    throw Error("Expected numeric value, but got no data");
}

Element* Element::FindChild(const std::string& n)
{
    if (n.empty() && !children.empty()) {
        element_index = 1;
        return children[0].get();
    }
    for (unsigned i = 0; i < children.size(); ++i)
        if (children[i]->name == n) {
            element_index = i + 1;
            return children[i].get();
        }
    element_index = 0;
    return nullptr;
}

Element* Element::FindNextChild(const std::string& n)
{
    if (n.empty()) {
        if (element_index < children.size())
            return children[element_index++].get();
        element_index = 0;
        return nullptr;
    }
    for (unsigned i = element_index; i < children.size(); ++i)
        if (children[i]->name == n) {
            element_index = i + 1;
            return children[i].get();
        }
    element_index = 0;
    return nullptr;
}

Element* Element::GetChild(unsigned i)
{
    if (i < children.size()) {
        element_index = i;
        return children[i].get();
    }
    element_index = 0;
    return nullptr;
}

Element* Element::GetNextChild()
{
    const unsigned i = element_index + 1;
    if (i < children.size()) {
        element_index = i;
        return children[i].get();
    }
    element_index = 0;
    return nullptr;
}

unsigned Element::CountChildren(const std::string& n)
{
    unsigned count = 0;
    for (Element* e = FindChild(n); e; e = FindNextChild(n))
        ++count;
    element_index = 0;
    return count;
}

std::string Element::FindElementText(const std::string& n)
{
    Element* child = FindChild(n);
    return child ? child->GetDataLine(0) : std::string();
}

double Element::FindElementNumber(const std::string& n)
{
    Element* child = FindChild(n);
    if (!child)
        throw Error("Attempting to get non-existent element " + n);
    const double v = child->GetDataNumber();
    return ApplyDispersion(child, v, "", "");
}

bool Element::FindElementBoolean(const std::string& n)
{
    Element* child = FindChild(n);
    if (!child) {
        std::cerr << SourceLocation() << "Attempting to get non-existent element " << n << " ;returning false"
                  << std::endl;
        return false;
    }
    return child->GetDataNumber() != 0.0;
}

void Element::CheckUnits(const std::string& supplied, const std::string& target, const Element* at) const
{
    if (supplied.empty())
        return;
    const UnitTable& t = unitTable();
    auto row = t.find(supplied);
    if (row == t.end())
        throw at->Error("Supplied unit: \"" + supplied + "\" does not exist (typo?).");
    if (!row->second.count(target))
        throw at->Error("Supplied unit: \"" + supplied + "\" cannot be converted to " + target);
}

double Element::Convert(double value, const std::string& supplied, const std::string& target)
{
    return supplied.empty() ? value : value * *ConversionFactor(supplied, target);
}

double Element::FindElementValueInUnit(const std::string& n, const std::string& target)
{
    Element* child = FindChild(n);
    if (!child)
        throw Error("Attempting to get non-existent element " + n);
    const std::string supplied = child->GetAttribute("unit");
    CheckUnits(supplied, target, child);
    double v = child->GetDataNumber();
    rangeWarning(child, supplied, v);
    v = Convert(v, supplied, target);
    rangeWarning(child, target, v);
    return ApplyDispersion(child, v, supplied, target);
}

double Element::FindElementNumberFromTo(const std::string& n, const std::string& from, const std::string& to)
{
    Element* child = FindChild(n);
    if (!child)
        throw AVElementError("Attempting to get non-existent element " + n, {*file, line_number});
    CheckUnits(from, to, child);
    const double v = Convert(child->GetDataNumber(), from, to);
    return ApplyDispersion(child, v, from, to);
}

AVColumnVector3 Element::FindElementVectorInUnit(const std::string& target)
{
    const std::string supplied = GetAttribute("unit");
    CheckUnits(supplied, target, this);
    AVColumnVector3 v;
    static const char* const primary[3] = {"x", "y", "z"};
    static const char* const secondary[3] = {"roll", "pitch", "yaw"};
    for (unsigned i = 0; i < 3; ++i) {
        Element* child = FindChild(primary[i]);
        if (!child)
            child = FindChild(secondary[i]);
        if (child)
            v(i + 1) = ApplyDispersion(child, Convert(child->GetDataNumber(), supplied, target), supplied, target);
    }
    return v;
}

double Element::ApplyDispersion(Element* item, double value, const std::string& supplied, const std::string& target)
{
    const auto setting = keelson::platform::getEnv("TESSIM_DISPERSE");
    if (!setting || std::atoi(setting->c_str()) != 1)
        return value;
    if (!item->HasAttribute("dispersion"))
        return value;
    const double spread = Convert(item->GetAttributeNumber("dispersion"), supplied, target);
    const std::string kind = item->GetAttribute("type");
    double r;
    bool sign = false;
    if (kind == "gaussian" || kind == "gaussiansigned") {
        r = AVTesBase::GaussianRandom();
        sign = kind == "gaussiansigned";
    } else if (kind == "uniform" || kind == "uniformsigned") {
        r = AVTesBase::Random().Uniform();
        sign = kind == "uniformsigned";
    } else {
        throw Error("Unknown dispersion type" + kind);
    }
    const double result = value + r * spread;
    // A draw of exactly 0 counts as positive, so a signed read never gives a NaN.
    return sign && r < 0.0 ? -result : result;
}

void Element::InheritAttributes(const Element* other)
{
    // Inserting into this element leaves the other's text as it was; an element inheriting
    // from itself finds every name and inserts nothing.
    for (size_t at = 0; at < other->attribute_text.size();) {
        const AttributeEntry theirs = AttributeAt(other->attribute_text, at);
        const std::string_view n = theirs.name, v = theirs.value;
        at = theirs.end;
        const AttributeFind mine = FindAttribute(n);
        if (!mine.found) {
            InsertAttribute(mine.entry.begin, n, v);
        } else if (AVTesBase::DebugLevel > 0 && mine.entry.value != v) {
            std::cout << other->SourceLocation() << " Attribute '" << n << "' is overridden in file " << *file
                      << ": line " << line_number << std::endl
                      << " The value '" << mine.entry.value << "' will be used instead of '" << v << "'." << std::endl;
        }
    }
}

std::string Element::DumpText(unsigned indent) const
{
    const std::string blanks(indent + 3, ' ');
    std::string text = blanks + "Element Name: " + name;
    ForEachAttribute([&text](std::string_view n, std::string_view v) {
        text += "  ";
        text += n;
        text += " = ";
        text += v;
    });
    text += "\n";
    for (size_t i = 0; i < data_lines; ++i)
        text += blanks + std::string(Line(i)) + "\n";
    for (const Element_ptr& child : children)
        text += child->DumpText(indent + 2);
    return text;
}

void Element::Dump(unsigned indent) const { std::cout << DumpText(indent); }

} // namespace Tessim
