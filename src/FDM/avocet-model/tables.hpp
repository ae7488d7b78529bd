#pragma once
// AVOCET data-file tables: the one- and two-dimensional data files, the tables they fill,
// and the lookups that the model runs on them every step.
//
// Files (read as AvocetParseFile lines; only the first two words of a line count, each read
// as a number from its start, a word that is not a number giving 0):
// - one-dimensional: one point "x y" a line;
// - two-dimensional: a line with one number opens a new row headed by that value, the lines
//   "x z" after it are the row's points; the number -999 stands for a missing word.
// Every table is 1-based (entry 0 is never read) and has a fixed capacity that counts entry
// 0; a file with more points or rows than its table holds is refused with error 6, so no
// reader ever writes past its arrays. A file that gives no line leaves its table untouched.
//
// Lookups clamp at the ends, search from the low end (or from a hint the caller keeps),
// allocate nothing and keep no state. A breakpoint v inside the table brackets to the
// interval on its right. The one- and
// two-dimensional results are rounded to single precision, as the tables were made for.
//
// Threads: none of this keeps state; a table belongs to its aircraft record.

#include <string>
#include <string_view>
#include <vector>

namespace avocet {

/// Entries per table dimension, entry 0 included (99 usable points).
inline constexpr int kTableSize = 100;
/// Slots of a slotted (three-dimensional) table.
inline constexpr int kSlotCount = 30;
/// Degrees to radians as the data files were made for: this truncated value, not pi / 180.
inline constexpr double kDegToRad = 0.017453292;

/// The factors a table reader multiplies what it reads by (the record's convert_x/_y/_z).
struct Conversion {
    double x = 1, y = 1, z = 1;
};

/// 0.017453292 for code 1 (degrees to radians), 1 for every other code.
double avocet_unit_factor(int code);

/// Reads a number from the start of a word as stream extraction would: leading blanks and a
/// "+" are taken, a word that does not begin with a number gives 0 (`ok` false). Never
/// gives infinity or NaN.
double avocet_read_number(std::string_view word, bool* ok = nullptr);
/// True when reading a single-precision number from the start of `word` succeeds (what
/// follows the number is ignored: "1.5abc" passes, "abc", "inf" and "1e39" do not).
bool avocet_is_float(std::string_view word);
/// The same for an integer (a number's integer part; "12.7" gives 12).
int avocet_read_integer(std::string_view word, bool* ok = nullptr);

// ---- Tables -------------------------------------------------------------------------------

/// Where a lookup last found its value, kept by a caller that looks the same table up again
/// and again at inputs that move little between calls (a flight's step): the next lookup
/// tries the same intervals first. A search starts there only on breakpoints the reader has
/// marked as never falling; the result is the same as without the hint, bit for bit.
struct LookupHint {
    int row = 0, low = 0, high = 0; // the intervals' upper ends, 0 for none
};

/// A one-dimensional table of `capacity` entries (entry 0 unused). `rising` (set by the
/// reader): the breakpoints never fall.
struct Table1D {
    explicit Table1D(int capacity = kTableSize) : x(capacity), y(capacity) {}
    std::string file;
    std::vector<double> x, y;
    int n = 0;
    bool rising = false;
    int capacity() const { return static_cast<int>(x.size()); }
    double lookup(double v) const;
    double lookup(double v, LookupHint& hint) const;
};

/// A one-dimensional table with integer values.
struct Table1DInt {
    explicit Table1DInt(int capacity = kTableSize) : x(capacity), y(capacity) {}
    std::string file;
    std::vector<double> x;
    std::vector<int> y;
    int n = 0;
    int capacity() const { return static_cast<int>(x.size()); }
    int lookup(double v) const;
};

/// A two-dimensional table: row r (1..ny) is headed by y[r] and holds nx[r] points
/// (x[r][p], z[r][p]). About 160 KB: hold it on the heap.
///
/// Most tables give every row the same breakpoints. The reader marks each row whose
/// breakpoints are those of the row before it, bit for bit (`shares`), and a lookup between
/// two such rows searches and weighs their breakpoints once; the result is the same as with
/// each row on its own. It also marks the axes whose breakpoints never fall, where a hinted
/// lookup may start. A table filled by hand has no marks until markBreakpoints() runs, and
/// after its breakpoints change it must run again.
struct Table2D {
    std::string file;
    double x[kTableSize][kTableSize] = {};
    double y[kTableSize] = {};
    double z[kTableSize][kTableSize] = {};
    int nx[kTableSize] = {};
    int ny = 0;
    bool shares[kTableSize] = {};  // row r has row r - 1's breakpoints
    bool rising[kTableSize] = {};  // row r's breakpoints never fall
    bool risingRows = false;       // nor do the row headers
    double lookup(double u, double v) const;
    double lookup(double u, double v, LookupHint& hint) const;
    void markBreakpoints();
};

/// A three-dimensional table as slots of two-dimensional tables (slot s has the parameter
/// value slot[s]), which also holds the grid form when every slot shares the first slot's
/// breakpoints (uniform == 1): axes slot, uniform_x and uniform_y over the z arrays.
/// About 4.8 MB: hold it on the heap.
struct SlottedTable2D {
    std::string file;
    double x[kSlotCount][kTableSize][kTableSize] = {};
    double y[kSlotCount][kTableSize] = {};
    double z[kSlotCount][kTableSize][kTableSize] = {};
    int nx[kSlotCount][kTableSize] = {};
    int ny[kSlotCount] = {};
    double slot[kSlotCount] = {};
    int nslots = 0;  // the highest slot index given
    int uniform = 0; // word 10 of the latest line
    int uniform_nx = 0, uniform_ny = 0;
    double uniform_x[kTableSize] = {}, uniform_y[kTableSize] = {};
    bool listed = false; // the keyword's first line has been read (and stored on its list)
};

// ---- Readers ------------------------------------------------------------------------------

/// Point k of the file: x[k] = word 1 * c.x, y[k] = word 2 * c.y, n = k. True when the file
/// gave a line (else n is untouched). More than capacity - 1 points: error 6.
bool avocet_1DdataFileReader(const std::string& fileName, const Conversion& c, double* x, double* y, int capacity,
                             int& n);
bool avocet_1DdataFileReader_int(const std::string& fileName, double* x, int* y, int capacity, int& n);
/// Fills rows and points as the two-dimensional format says; points before the first row
/// header go to row 0, which no lookup reads. More than 99 rows or 99 points a row: error 6.
/// True when the file gave a line.
bool avocet_2DtableFileReader(const std::string& fileName, const Conversion& c, double (*x)[kTableSize], double* y,
                              double (*z)[kTableSize], int* nx, int& ny);

bool read(Table1D& table, const std::string& fileName, const Conversion& c);
bool read(Table1DInt& table, const std::string& fileName);
bool read(Table2D& table, const std::string& fileName, const Conversion& c);

// ---- Lookups ------------------------------------------------------------------------------

double avocet_1Dlookup(const double* x, const double* y, int n, double value);
int avocet_1Dlookup_int(const double* x, const int* y, int n, double value);
double avocet_2Dlookup(const double (*x)[kTableSize], const double* y, const double (*z)[kTableSize], const int* nx,
                       int ny, double xValue, double yValue);
double avocet_3Dlookup_slices(const double* w, const double (*x)[kTableSize][kTableSize],
                              const double (*y)[kTableSize], const double (*z)[kTableSize][kTableSize],
                              const int (*nx)[kTableSize], const int* ny, int nw, double wValue, double xValue,
                              double yValue);
/// Trilinear lookup over d[ia][ic][ib] (strides 10000 and 100); double precision.
double avocet_3Dlookup_grid(const double* a, const double* b, const double* c, const double* d, int kb, int kc,
                            int ka, double aValue, double bValue, double cValue);

} // namespace avocet
