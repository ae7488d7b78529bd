#pragma once
// Matrices of doubles addressed with 1-based (or any chosen) index ranges, and Gauss-Jordan
// inversion with full pivoting, for the legacy flight models and the AI wake's lattice.
//
// Threads: plain functions on the caller's data.

/// A matrix with rows nrl..nrh and columns ncl..nch (m[r][c]); throws ks_exception
/// "Memory failure in routine 'nr_matrix'." when there is no memory for it or the ranges
/// are empty or start below 0. Release it with free_nr_matrix and the same ranges.
double** nr_matrix(int nrl, int nrh, int ncl, int nch);
void free_nr_matrix(double** m, int nrl, int nrh, int ncl, int nch);

/// Replaces the n x n matrix a (indices 1..n) by its inverse and transforms the m right-hand
/// columns of b (null when m is 0) alike. 0 on success; -1 for a singular matrix (a zero
/// pivot, a pivot used twice, or a result that is not finite), which leaves a undefined.
int gauss_jordan_invert(double** a, int n, double** b, int m);
