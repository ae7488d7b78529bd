/*
 * Exercises the one-based matrix allocator and the Gauss-Jordan routine on matrices taken from it:
 * a solvable system, matrices it must report, and index ranges that must throw.
 */
#include "src/FDM/Heronsim/matrix.hpp"

#include "keelson/debug/exception.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Owns the n by n matrix and, when m is not zero, the n by m right-hand sides; otherwise b stays
// null. The destructor repeats the bounds used for allocation.
struct Matrix {
    explicit Matrix(int n, int m = 0) : n(n), m(m), a(nr_matrix(1, n, 1, n)), b(m ? nr_matrix(1, n, 1, m) : nullptr) {}
    ~Matrix()
    {
        free_nr_matrix(a, 1, n, 1, n);
        if (b)
            free_nr_matrix(b, 1, n, 1, m);
    }
    int n, m;
    double** a;
    double** b;
};

TEST(GaussJordan, InvertsAndSolvesWithFullPivoting)
{
    // A zero on the diagonal needs a pivot from elsewhere.
    const double A[3][3] = {{0, 2, 1}, {1, 1, 0}, {3, 0, 4}};
    Matrix m(3, 1);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.a[r + 1][c + 1] = A[r][c];
    const double x[3] = {1, -2, 3};
    // The right-hand side is A times the known x, here -1, -1 and 15, so the solver has to give
    // back 1, -2 and 3.
    for (int r = 0; r < 3; ++r)
        m.b[r + 1][1] = A[r][0] * x[0] + A[r][1] * x[1] + A[r][2] * x[2];
    ASSERT_EQ(gauss_jordan_invert(m.a, 3, m.b, 1), 0);
    for (int r = 0; r < 3; ++r) {
        EXPECT_NEAR(m.b[r + 1][1], x[r], 1e-12);
        for (int c = 0; c < 3; ++c) {
            double s = 0;
            // The routine overwrites a with the inverse, so the product needs the untouched A.
            for (int k = 0; k < 3; ++k)
                s += A[r][k] * m.a[k + 1][c + 1];
            EXPECT_NEAR(s, r == c ? 1.0 : 0.0, 1e-12);
        }
    }
}

TEST(GaussJordan, SingularAndNotFiniteMatricesAreReported)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // All zeros, then dependent rows (1*4 - 2*2 = 0), then a NaN entry.
    const double cases[][4] = {{0, 0, 0, 0}, {1, 2, 2, 4}, {nan, 1, 1, 1}};
    for (const auto& c : cases) {
        Matrix m(2);
        m.a[1][1] = c[0];
        m.a[1][2] = c[1];
        m.a[2][1] = c[2];
        m.a[2][2] = c[3];
        EXPECT_EQ(gauss_jordan_invert(m.a, 2, nullptr, 0), -1) << c[0] << " " << c[1] << " " << c[2] << " " << c[3];
    }
}

TEST(NrMatrix, EmptyRangesThrowInsteadOfEndingTheProgram)
{
    EXPECT_THROW(nr_matrix(1, 0, 1, 3), ks_exception);
    // Rows -1 to 3 are refused too, though the upper bound exceeds the lower.
    EXPECT_THROW(nr_matrix(-1, 3, 1, 3), ks_exception);
    double** m = nr_matrix(1, 2, 1, 3);
    m[2][3] = 5; // the last element is addressable and starts zeroed with the others
    EXPECT_EQ(m[1][1], 0.0);
    free_nr_matrix(m, 1, 2, 1, 3);
}

} // namespace
