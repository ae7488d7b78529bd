/*
 * Loads, fills and evaluates interpolation tables. All numbers sit row by row in one array, with
 * row keys in column 0 and column keys in row 0; a three-key table keeps only its breakpoints
 * there and owns a two-key table for each. Loading settles the dimension, reads the data, checks
 * the order of the breakpoints and then publishes the value. Evaluation reads the keys, picks the
 * lookup by kind and falls back on the last good value when a key fails. Changes to the data
 * through << must mark the row index stale and drop the shared cursor, as both depend on the
 * breakpoints.
 */
#include "src/FDM/Tessim/math/table.hpp"

#include "src/FDM/Tessim/math/function_program.hpp"
#include "src/FDM/Tessim/math/table_lookup.hpp"

#include "src/FDM/Tessim/property_manager.hpp"
#include "src/FDM/Tessim/xml/element.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace Tessim {

using namespace table_lookup;

namespace {

// Runs of separators yield no empty words, so "1  2" gives two. Only blanks and tabs separate;
// another character, a carriage return included, stays part of its word.
std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Climbs from the element through its parents to the first one with a name, so an error in an
// unnamed data element can still say which table it belongs to. Empty when none is named.
std::string nearestName(Element* el)
{
    for (Element* e = el; e; e = e->GetParent())
        if (!e->GetAttribute("name").empty())
            return e->GetAttribute("name");
    return {};
}

// Uses the stream's default of six significant digits, so breakpoints that differ only beyond
// those look equal in a message.
std::string numberText(double v)
{
    std::ostringstream os;
    os << v;
    return os.str();
}

} // namespace

// Filling starts at row 1, column 0, because row 0 of a one-key table holds nothing. A negative
// size counts as 0.
AVTable::AVTable(int rows) : kind(OneD), nRows(rows > 0 ? rows : 0), nCols(1), colCounter(0), rowCounter(1)
{
    Allocate();
}

// Filling starts at row 0, column 1: the column keys come first and the corner cell belongs to
// neither axis.
AVTable::AVTable(int rows, int columns)
    : kind(TwoD), nRows(rows > 0 ? rows : 0), nCols(columns > 0 ? columns : 0), colCounter(1), rowCounter(0)
{
    Allocate();
}

AVTable::AVTable(const AVTable& t)
    : AVParameter(), AVTesBase(t), kind(t.kind), internal(t.internal), Data(t.Data), nRows(t.nRows),
      nCols(t.nCols), nTables(t.nTables), colCounter(t.colCounter), rowCounter(t.rowCounter),
      lastRowIndex(t.lastRowIndex), lastColumnIndex(t.lastColumnIndex), propertyManager(t.propertyManager),
      name(t.name), location(t.location)
{
    // Going through SetKey rebuilds the operands for this object. The copy is not published, has
    // no shared cursor and starts with a stale row index.
    for (int i = 0; i < 3; ++i)
        SetKey(i, t.lookupProperty[i]);
    // A copy owns sub-tables of its own.
    for (const auto& sub : t.Tables)
        Tables.push_back(std::make_unique<AVTable>(*sub));
}

AVTable::~AVTable()
{
    // The tie calls PublishedValue on this object, so it has to end before the object does.
    if (boundNode && boundNode->isTied() && propertyManager)
        propertyManager->Untie(boundNode.get());
}

void AVTable::Allocate()
{
    // The extra row and column hold the keys: 3 rows by 2 columns take 4 * 3 = 12 cells, and
    // Cell(2, 1) is element 2 * 3 + 1 = 7. The cursors name the upper end of an interval, so 2 is
    // their lowest value.
    Data.assign(size_t(nRows + 1) * (nCols + 1), 0.0);
    lastRowIndex = lastColumnIndex = 2;
    rowIndex.state = AVRowIndex::Stale;
}

void AVRowIndex::Build(const double* d, unsigned n)
{
    // Set first, so that each early return leaves the table marked as having no index.
    state = None;
    start.clear();
    // With two rows there is a single interval and nothing to search; above 0xffff a row number
    // would not fit the 16-bit entries of start.
    if (n < 3 || n > 0xffff)
        return;
    // Equal neighbours pass here, though CheckMonotonic refuses them, because tables filled with
    // << do not go through that check.
    for (unsigned r = 1; r <= n; ++r)
        if (!std::isfinite(d[2 * r]) || (r > 1 && d[2 * r] < d[2 * (r - 1)]))
            return;
    // The span is 0 when all breakpoints are equal, and the difference of two finite numbers can
    // still overflow to infinity.
    const double origin = d[2], span = d[2 * n] - origin;
    if (!(span > 0.0) || !std::isfinite(span))
        return;
    // As many stretches as rows, doubled until no stretch holds two breakpoints (or the
    // index would grow past 16 per row or 4096 in all).
    const unsigned most = std::min(16 * n, 4096u);
    unsigned crowd = 0;
    // Breakpoints 0, 1, 2, 10 start with 4 stretches, where 1 and 2 both fall into stretch 0; with
    // 8 they fall into 0 and 1, and the loop ends. Above 2048 rows the first size is final.
    for (unsigned m = n;; m *= 2) {
        scale = double(m) / span;
        last = m - 1;
        crowd = 0;
        // Stretches never decrease along the rows, so breakpoints sharing one are neighbours and
        // counting runs is enough.
        for (unsigned r = 2, run = 0, at = UINT32_MAX; r <= n; ++r) {
            const unsigned j = Stretch(d[2 * r], origin);
            run = j == at ? run + 1 : 1;
            at = j;
            crowd = std::max(crowd, run);
        }
        if (!std::isfinite(scale) || crowd <= 1 || 2 * m > most)
            break;
    }
    // Up to four breakpoints in one stretch are accepted, at the price of a few more comparisons
    // in a lookup. The scale overflows when the span is extremely small.
    if (!std::isfinite(scale) || crowd > 4)
        return;
    // A key whose stretch is j lies above every breakpoint of a lower stretch, as stretches
    // never decrease: its row is at or after the first breakpoint of stretch j or above.
    start.resize(size_t(last) + 1);
    unsigned r = 2;
    for (unsigned j = 0; j <= last; ++j) {
        // r only moves forward and stops at n, so each entry is a real row. For 0, 1, 2, 10 in 8
        // stretches start becomes 2, 3 and then 4 for the rest; key 1.1 falls into stretch 0,
        // starts at row 2 and moves on to row 3.
        while (r < n && Stretch(d[2 * r], origin) < j)
            ++r;
        start[j] = uint16_t(r);
    }
    state = Ready;
}

std::vector<uint64_t> AVTable::RowBreakpointBits() const
{
    std::vector<uint64_t> bits;
    if (kind != OneD)
        return bits;
    bits.reserve(nRows);
    // Bits keep 0.0 and -0.0 apart, although they compare equal as numbers.
    for (unsigned r = 1; r <= nRows; ++r)
        bits.push_back(std::bit_cast<uint64_t>(Cell(r, 0)));
    return bits;
}

AVTable& AVTable::operator<<(double value)
{
    sharedCursor.reset();  // the breakpoints may change
    rowIndex.state = AVRowIndex::Stale;
    AVOperand::ShapeChanged();
    // Values beyond the last cell are dropped. A two-key table of 2 rows and 2 columns takes 8:
    // two column keys, then a key and two values for each row.
    if (size_t(rowCounter) * (nCols + 1) + colCounter < Data.size())
        Cell(rowCounter, colCounter) = value;
    // After the last column filling moves to column 0 of the next row, which takes that row's key.
    if (colCounter == int(nCols)) {
        ++rowCounter;
        colCounter = 0;
    } else {
        ++colCounter;
    }
    return *this;
}

void AVTable::operator<<(std::istream& in)
{
    sharedCursor.reset();
    rowIndex.state = AVRowIndex::Stale;
    AVOperand::ShapeChanged();
    const unsigned startRow = kind == OneD ? 1 : 0;
    for (unsigned r = startRow; r <= nRows; ++r)
        for (unsigned c = 0; c <= nCols; ++c) {
            if (r == 0 && c == 0)
                continue;
            double v = 0.0;
            // A number that cannot be read becomes 0 and the loop goes on, so input that ends
            // early leaves the remaining cells at 0.
            if (!(in >> v)) {
                in.clear();
                v = 0.0;
            }
            Cell(r, c) = v;
        }
}

unsigned AVTable::CountColumns(const std::string& line) { return static_cast<unsigned>(words(line).size()); }

AVTable::AVTable(AVPropertyManager* pm, Element* el, const std::string& pfx)
    : propertyManager(pm), prefix(pfx), name(el->GetAttribute("name")), location(el->SourceLocation())
{
    const std::string type = el->GetAttribute("type");
    if (type == "internal") {
        static const std::string operations =
            "function, product, sum, difference, quotient,pow, abs, sin, cos, asin, acos, tan, atan, table";
        Element* parent = el->GetParent();
        if (parent && operations.find(parent->GetName()) != std::string::npos)
            std::cerr << el->SourceLocation() << "  An internal table cannot be nested within another type,"
                      << " such as a function. The 'internal' keyword of table " << name << "is ignored." << std::endl;
        else
            internal = true;
    } else if (!type.empty()) {
        throw el->Error("  An unknown table type attribute is listed: " + type);
    }

    unsigned dimension = 0;
    Element* data = nullptr;
    Element* axis = el->FindChild("independentVar");
    if (axis) {
        if (internal) {
            std::cerr << std::endl
                      << "  This table specifies both 'internal' call type" << std::endl
                      << "  and specific lookup properties via the 'independentVar' element." << std::endl
                      << "  These are mutually exclusive specifications. The 'internal'" << std::endl
                      << "  attribute will be ignored." << std::endl
                      << std::endl;
            internal = false;
        }
        for (; axis; axis = el->FindNextChild("independentVar")) {
            std::string path = axis->GetDataLine(0);
            // The "#" is replaced only when the prefix is a number; otherwise the path is used as
            // written.
            if (path.find('#') != std::string::npos && IsNumber(prefix))
                path = ReplaceFirst(path, "#", prefix);
            const std::string lookup = axis->GetAttribute("lookup");
            int slot;
            if (lookup == "row" || lookup.empty())
                slot = 0;
            else if (lookup == "column")
                slot = 1;
            else if (lookup == "table")
                slot = 2;
            else
                throw axis->Error("Lookup table axis specification not understood: " + lookup);
            SetKey(slot, new AVPropertyValue(path, pm));
            // This counts axes, not filled slots. A slot left without a key is noticed at
            // evaluation, by MissingKey.
            ++dimension;
        }
        data = el->FindChild("tableData");
    } else if (!internal) {
        // A breakPoint attribute marks one sub-table of a three-key table: it holds its own data,
        // has two keys, and gets them from its parent after construction.
        if (el->GetAttribute("breakPoint").empty())
            throw el->Error("No independent variable found for table.");
        dimension = 2;
        data = el;
    } else {
        if (el->CountChildren("tableData") > 1) {
            dimension = 3;
        } else {
            data = el->FindChild("tableData");
            // The second line decides, since the first line of a two-key table holds column keys
            // alone. "0.5 1.2" is a key and one value, so one dimension; "0.5 1.2 1.4" means two.
            const unsigned columns = data ? CountColumns(data->GetDataLine(1)) : 0;
            if (columns == 2)
                dimension = 1;
            else if (columns > 2)
                dimension = 2;
            else
                throw el->Error("Invalid number of columns in table");
        }
        if (!data)
            data = el->FindChild("tableData");
    }
    if (dimension < 1 || dimension > 3)
        throw el->Error("No dimension given");

    if (dimension == 3) {
        kind = ThreeD;
        nTables = el->CountChildren("tableData");
        nRows = nTables;
        nCols = 1;
        Allocate();
        unsigned i = 1;
        for (Element* sub = el->FindChild("tableData"); sub; sub = el->FindNextChild("tableData"), ++i) {
            auto table = std::make_unique<AVTable>(pm, sub, "");
            // The breakpoints go into column 1 and column 0 stays unused. Breakpoint i belongs to
            // Tables[i - 1].
            Cell(i, 1) = sub->GetAttributeNumber("breakPoint");
            // Sub-tables share the row and column keys; the table key stays with this object,
            // which does the blending between them.
            table->SetKey(0, lookupProperty[0]);
            table->SetKey(1, lookupProperty[1]);
            Tables.push_back(std::move(table));
        }
    } else {
        if (!data)
            throw el->Error("Not enough rows in the table data.");
        ReadData(data, dimension);
    }
    CheckMonotonic(el, dimension);
    // Binding follows the reading and checking, which may throw: the destructor does not run for
    // an object whose constructor threw, so an earlier tie would outlive the table.
    Bind(el);
    if (DebugLevel & 1)
        Print();
}

void AVTable::ReadData(Element* data, unsigned dimension)
{
    const unsigned lines = data->GetNumDataLines();
    if (dimension == 1) {
        kind = OneD;
        nRows = lines;
        nCols = 1;
        if (nRows < 1)
            throw data->Error("Not enough rows in the table data.");
    } else {
        kind = TwoD;
        if (lines < 3)
            throw data->Error("Not enough rows in the table data.");
        // The first line holds the column keys and is not a row of values, which is why three
        // lines are the least for two rows.
        nRows = lines - 1;
        nCols = CountColumns(data->GetDataLine(0));
        if (nCols < 2)
            throw data->Error("Not enough columns in table data.");
    }
    Allocate();
    const std::string tableName = nearestName(data);
    const std::string where = tableName.empty() ? std::string() : " of table " + tableName;
    // Every row must hold exactly its numbers: a missing or extra one would shift every later
    // cell of the table.
    for (unsigned line = 0; line < lines; ++line) {
        const std::vector<std::string> items = words(data->GetDataLine(line));
        const bool breakpointRow = kind == TwoD && line == 0;
        const unsigned expected = breakpointRow ? nCols : nCols + 1;
        if (items.size() != expected)
            throw data->Error("Row " + std::to_string(line + 1) + where + " holds " + std::to_string(items.size()) +
                              " numbers where " + std::to_string(expected) + " are expected: " +
                              data->GetDataLine(line));
        // A one-key table has no line of column keys, so its first line goes to row 1 instead of
        // row 0.
        const unsigned r = kind == OneD ? line + 1 : line;
        for (unsigned k = 0; k < items.size(); ++k) {
            if (!IsNumber(items[k]))
                throw data->Error("Row " + std::to_string(line + 1) + where + " holds a value that is not a number: " +
                                  items[k]);
            const double v = std::strtod(items[k].c_str(), nullptr);
            // Text such as 1e999 overflows to infinity, and a NaN would slip through
            // CheckMonotonic because comparing with it is false.
            if (!std::isfinite(v))
                throw data->Error("Row " + std::to_string(line + 1) + where +
                                  " holds a value that is not a finite number: " + items[k]);
            // Column keys move one to the right, past the corner: "0 10" fills Cell(0, 1) and
            // Cell(0, 2), while "1 5 6" below it fills row 1 from column 0.
            Cell(r, breakpointRow ? k + 1 : k) = v;
        }
    }
}

// Breakpoints must strictly rise, since an interval of zero width has no slope to interpolate
// along. For three keys only the table breakpoints are checked here; each sub-table has checked
// its own rows and columns during construction.
void AVTable::CheckMonotonic(Element* el, unsigned dimension) const
{
    const std::string tableName = nearestName(el);
    auto fail = [&](const char* head, const char* position, unsigned i, double later, double earlier) {
        std::string text = std::string("\n") + head + "\n" + position + std::to_string(i);
        if (!tableName.empty())
            text += " of table in " + tableName;
        text += ":\n  " + numberText(later) + "<=" + numberText(earlier) + "\n";
        throw el->Error(text);
    };
    if (dimension == 3)
        for (unsigned i = 2; i <= nTables; ++i)
            if (Cell(i, 1) <= Cell(i - 1, 1))
                fail("  AVTable: breakpoint lookup is not monotonically increasing", "  in breakpoint ", i, Cell(i, 1),
                     Cell(i - 1, 1));
    if (dimension == 2)
        for (unsigned i = 2; i <= nCols; ++i)
            if (Cell(0, i) <= Cell(0, i - 1))
                fail("  AVTable: column lookup is not monotonically increasing", "  in column ", i, Cell(0, i),
                     Cell(0, i - 1));
    if (dimension == 1 || dimension == 2)
        for (unsigned i = 2; i <= nRows; ++i)
            if (Cell(i, 0) <= Cell(i - 1, 0))
                fail("  AVTable: row lookup is not monotonically increasing", "  in row ", i, Cell(i, 0),
                     Cell(i - 1, 0));
}

void AVTable::Bind(Element* el)
{
    if (name.empty() || internal || !propertyManager)
        return;
    std::string propertyName;
    KSPropertyNode* node = PublicationNode(propertyManager, name, prefix, el, "table", propertyName);
    if (!node)
        return;
    propertyManager->Tie(propertyName, this, &AVTable::PublishedValue);
    // The node is kept only when the tie took hold, so the destructor has nothing to undo
    // otherwise.
    if (node->isTied())
        boundNode = node;
}

void AVTable::SettleHeld() const { stateHolder->Settle(); }

// Guards against a table whose key depends on its own property. The inner call finds evaluating
// set and returns lastValue, so the outer lookup can finish. Settle comes first because a block
// may still hold that value.
double AVTable::PublishedValue() const
{
    Settle();
    if (evaluating) {
        if (!cycleReported)
            std::cerr << location << "The table " << name
                      << " is keyed by its own value: it reads its previous value instead" << std::endl;
        cycleReported = true;
        return lastValue;
    }
    evaluating = true;
    const double v = Evaluate();
    evaluating = false;
    return v;
}

[[gnu::always_inline]] inline double AVTable::KeyedValue() const
{
    switch (kind) {
    case OneD:
        return OneKeyValue(keys[0].Value());
    case TwoD: {
        const double col = keys[1].Value();
        return TwoKeyValue(keys[0].Value(), col);
    }
    case ThreeD: {
        // Separate locals fix the order in which the keys are read (table, column, row), which C++
        // leaves open for function arguments.
        const double tableKey = keys[2].Value();
        const double col = keys[1].Value();
        return GetValue(keys[0].Value(), col, tableKey);
    }
    }
    return 0.0;
}

double AVTable::GetValue() const { return Evaluate(); }

[[gnu::always_inline]] inline double AVTable::Evaluate() const
{
    if (!lookupProperty[0] || (kind != OneD && !lookupProperty[1]) || (kind == ThreeD && !lookupProperty[2]))
        return MissingKey();
    try {
        // A key that throws does so before the assignment, so lastValue keeps the last good
        // result. Clearing reported afterwards lets a later failure be announced again, once for
        // each run of failures.
        lastValue = KeyedValue();
        reported = false;
    } catch (const AVEvaluationError& e) {
        return KeyFailed(e);
    }
    return lastValue;
}

double AVTable::KeyFailed(const AVEvaluationError& e) const
{
    if (!reported)
        std::cerr << location << e.getMessage() << std::endl;
    reported = true;
    return lastValue;
}

double AVTable::MissingKey() const
{
    // Settling precedes any use of reported and lastValue, which a block may be holding.
    Settle();
    if (!reported)
        std::cerr << location << "The table " << name << " has no key for each of its " << kind + 1 << " dimensions."
                  << std::endl;
    reported = true;
    return lastValue;
}

// The cast is unchecked, so param must point to an AVTable.
double AVOperand::TableValue() const { return static_cast<const AVTable*>(param)->Evaluate(); }

// The shared cursor plays no part here; the search uses this table's own cursor and row index.
[[gnu::hot]] double AVTable::GetValue(double key) const { return Lookup1(Data.data(), nRows, lastRowIndex, key, rowIndex); }

[[gnu::hot]] double AVTable::GetValue(double rowKey, double colKey) const { return TwoKeyValue(rowKey, colKey); }

[[gnu::hot]] double AVTable::GetValue(double rowKey, double colKey, double tableKey) const
{
    if (nTables == 0)
        return 0.0;
    const double* d = Data.data();  // row i: d[2i + 1] the breakpoint of sub-table i
    if (tableKey <= d[3]) {
        lastRowIndex = 2;
        return Tables[0]->GetValue(rowKey, colKey);
    }
    if (tableKey >= d[2 * nTables + 1]) {
        lastRowIndex = nTables;
        return Tables[nTables - 1]->GetValue(rowKey, colKey);
    }
    // Passing d + 1 lets a search over even elements see the breakpoints, which lie in column 1.
    // Keys at or outside the edges have returned already.
    const unsigned r = Locate(d + 1, 2, nTables, lastRowIndex, tableKey);
    lastRowIndex = r;
    // For breakpoints 0, 10, 20 and key 12.5, r is 3 and the factor 0.25; sub-table values of 4
    // and 8 then give 4 + 0.25 * 4 = 5.
    const double factor = IntervalFactor(tableKey, d[2 * (r - 1) + 1], d[2 * r + 1]);
    const double a = Tables[r - 2]->GetValue(rowKey, colKey);
    const double b = Tables[r - 1]->GetValue(rowKey, colKey);
    return a + factor * (b - a);
}

double AVTable::GetMinValue() const
{
    // Needs at least one row and one column, since this cell is read before the loops.
    double m = Cell(1, 1);
    for (unsigned r = 1; r <= nRows; ++r)
        for (unsigned c = 1; c <= nCols; ++c)
            m = std::min(m, Cell(r, c));
    return m;
}

std::string AVTable::PrintText() const
{
    std::ostringstream os;
    os << std::fixed << std::setprecision(4);
    switch (kind) {
    case OneD:
        os << "    1 dimensional table with " << nRows << " rows." << std::endl;
        break;
    case TwoD:
        os << "    2 dimensional table with " << nRows << " rows, " << nCols << " columns." << std::endl;
        break;
    case ThreeD:
        os << "    3 dimensional table with " << nRows << " rows, " << nCols << " columns " << nTables << " tables."
           << std::endl;
        break;
    }
    // Only a two-key table has column keys in row 0 to print.
    const unsigned startRow = kind == TwoD ? 0 : 1;
    for (unsigned r = startRow; r <= nRows; ++r) {
        os << "\t";
        // A three-key table prints each breakpoint from column 1, followed by the whole text of
        // its sub-table through a nested call.
        for (unsigned c = kind == ThreeD ? 1 : 0; c <= nCols; ++c) {
            if (r == 0 && c == 0)
                os << "\t";
            else
                os << Cell(r, c) << "\t";
            if (kind == ThreeD)
                os << std::endl << Tables[r - 1]->PrintText();
        }
        os << std::endl;
    }
    return os.str();
}

void AVTable::Print() const { std::cout << PrintText(); }

} // namespace Tessim
