/*
 * Provides matrix storage and an in-place inverse that work together on 1-based indices. A matrix
 * is an array of row pointers into one contiguous zeroed block, so two deletes release it. The
 * inverter reduces a, applies the same row operations to b, and finally undoes the column
 * exchanges that pivoting implied.
 */
#include "src/FDM/Heronsim/matrix.hpp"

#include "keelson/debug/exception.hpp"

#include <cmath>
#include <new>
#include <utility>
#include <vector>

double** nr_matrix(int nrl, int nrh, int ncl, int nch)
{
    // Rows and columns below the lower bounds are allocated too, so every index of the
    // ranges addresses memory of the block (no pointer before an array).
    if (nrl < 0 || ncl < 0 || nrh < nrl || nch < ncl)
        throw ks_exception("Memory failure in routine 'nr_matrix'.");
    // Ranges 1..3 by 1..3 take 4 x 4 doubles; row 0 and column 0 lie unused.
    const size_t rows = size_t(nrh) + 1;
    const size_t cols = size_t(nch) + 1;
    double** m = new (std::nothrow) double*[rows];
    if (!m)
        throw ks_exception("Memory failure in routine 'nr_matrix'.");
    double* block = new (std::nothrow) double[rows * cols]();
    if (!block) {
        delete[] m;
        throw ks_exception("Memory failure in routine 'matrix'");
    }
    for (size_t r = 0; r < rows; ++r)
        m[r] = block + r * cols;
    return m;
}

// Row 0 always exists and points at the start of the block, so the ranges are not needed. Callers
// must not exchange row pointers; the inverter swaps elements instead.
void free_nr_matrix(double** m, int, int, int, int)
{
    if (!m)
        return;
    delete[] m[0];
    delete[] m;
}

int gauss_jordan_invert(double** a, int n, double** b, int m)
{
    std::vector<int> indxc(size_t(n) + 1), indxr(size_t(n) + 1), ipiv(size_t(n) + 1, 0);
    for (int i = 1; i <= n; ++i) {
        double big = 0.0;
        int irow = 0, icol = 0;
        for (int j = 1; j <= n; ++j) {
            if (ipiv[j] == 1)
                continue;
            for (int k = 1; k <= n; ++k) {
                if (ipiv[k] == 0) {
                    // With >= even an all-zero remainder yields a pivot, which the zero test below
                    // rejects. NaN fails the comparison, so icol can stay 0.
                    if (std::fabs(a[j][k]) >= big) {
                        big = std::fabs(a[j][k]);
                        irow = j;
                        icol = k;
                    }
                } else if (ipiv[k] > 1) {
                    return -1;
                }
            }
        }
        if (icol == 0)
            return -1;
        ++ipiv[icol];
        if (ipiv[icol] > 1)
            return -1;
        if (irow != icol) {
            for (int l = 1; l <= n; ++l)
                std::swap(a[irow][l], a[icol][l]);
            for (int l = 1; l <= m; ++l)
                std::swap(b[irow][l], b[icol][l]);
        }
        indxr[i] = irow;
        indxc[i] = icol;
        if (a[icol][icol] == 0.0 || !std::isfinite(a[icol][icol]))
            return -1;
        const double pivinv = 1.0 / a[icol][icol];
        // Writing 1 before scaling builds the inverse in the same storage: a lone 4 becomes 1,
        // then 0.25.
        a[icol][icol] = 1.0;
        for (int l = 1; l <= n; ++l)
            a[icol][l] *= pivinv;
        for (int l = 1; l <= m; ++l)
            b[icol][l] *= pivinv;
        for (int ll = 1; ll <= n; ++ll) {
            if (ll == icol)
                continue;
            const double dum = a[ll][icol];
            a[ll][icol] = 0.0;
            for (int l = 1; l <= n; ++l)
                a[ll][l] -= a[icol][l] * dum;
            for (int l = 1; l <= m; ++l)
                b[ll][l] -= b[icol][l] * dum;
        }
    }
    // Undone in reverse order, on columns only. For rows (0, 2) and (4, 0), the pivot 4 swaps the
    // rows, elimination leaves diagonal 0.25 and 0.5, and swapping the columns gives (0, 0.25) and
    // (0.5, 0).
    for (int l = n; l >= 1; --l) {
        if (indxr[l] != indxc[l])
            for (int k = 1; k <= n; ++k)
                std::swap(a[k][indxr[l]], a[k][indxc[l]]);
    }
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c)
            if (!std::isfinite(a[r][c]))
                return -1;
    return 0;
}
