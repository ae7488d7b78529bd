#pragma once
// Ember's number text: the text a number prints as, and the grammar a string must follow
// to be read as a number. Both are independent of the C locale.
//
// Numbers are read and written correctly rounded: a text gives the nearest double, and
// the printed digits are the correctly rounded 16 significant digits (trailing zeros
// dropped), in plain form for decimal exponents -4 to 15 and as d.ddde+XX outside.
//
// Threads: pure functions, callable from any thread.

#include <cstdint>

// Writes the text of x and a terminating zero; returns the length (at most 23).
int emFormatNumber(double x, char* buffer);
// Writes the decimal digits of n >= 0 (no terminator); returns their count.
int decPrint(int n, char* buffer);
// 1 when the whole byte range is a number; out is written as the grammar says.
int parseNumber(const char* bytes, int length, double* out);
int readDigits(const char* bytes, int length, int position, double* out, int base);
int readSigned(const char* bytes, int length, int position, double* out);

// Script-visible conversions of doubles to integers, defined for every input.
// Bit operations wrap modulo 2^32 (NaN and infinities give 0).
int32_t emToInt32Wrap(double d);
// Indices and counts saturate at the int range (NaN gives the most negative int, which
// no container accepts).
int32_t emToInt32Sat(double d);
