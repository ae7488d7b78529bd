/*
 * Checks the vector, hash and string primitives directly through their C functions, without
 * compiling a script. The tests pin down exact capacities, hash codes and key order, so a change
 * to a growth rule or to the hash function shows up here even when look-ups still work. Each test
 * builds its own containers on the fixture's context.
 */
#include "ember_test_util.hpp"

TEST_F(EmberTest, VectorIndexingFromBothEnds) {
    emRef v = emNewVector(c);
    emVec_set(v, 0, emNum(1));  // no store: nothing happens
    EXPECT_EQ(emVec_size(v), 0);
    for (int i = 0; i < 3; ++i) emVec_append(v, emNum(i * 10));
    // A negative index has the size added: -1 becomes 2 and finds 20, while -4 becomes -1 and is
    // out of range, which gives nil.
    EXPECT_EQ(emVec_get(v, -1).u.num, 20);
    EXPECT_TRUE(emIsNil(emVec_get(v, -4)));
    EXPECT_TRUE(emIsNil(emVec_get(v, 3)));
    // Unlike reading, writing does not count from the end, so -1 changes nothing. Index 3 equals
    // the size and does not append either.
    emVec_set(v, -1, emNum(5));
    emVec_set(v, 3, emNum(5));
    EXPECT_EQ(emVec_get(v, 2).u.num, 20);
    EXPECT_EQ(emVec_size(v), 3);
}

TEST_F(EmberTest, VectorGrowsAndShrinksByItsCapacityRule) {
    emRef v = emNewVector(c);
    // A full vector of n elements moves to n + n/2 + 1 in whole numbers: 0 gives 1, 1 gives 2, 2
    // gives 4, 4 gives 7 and 7 gives 11. Shrinking uses the same formula with the size that is
    // left.
    const int grow[] = {1, 2, 4, 4, 7, 7, 7, 11};
    for (int cap : grow) {
        emVec_append(v, emNum(0));
        EXPECT_EQ(emVec_capacity(v), cap);
    }
    for (int i = 0; i < 3; ++i) emVec_removeLast(v);  // size 5, not below 11 / 2
    EXPECT_EQ(emVec_capacity(v), 11);
    emVec_removeLast(v);  // size 4: regrown for 4
    EXPECT_EQ(emVec_capacity(v), 7);

    emRef w = emNewVector(c);
    for (int i = 0; i < 7; ++i) emVec_append(w, emNum(i));
    ASSERT_EQ(emVec_capacity(w), 7);
    // Half of 7 is 3 in whole numbers, and size 3 is not below it, so the store stays through this
    // loop.
    for (int size = 6; size >= 3; --size) {
        emVec_removeFirst(w);
        EXPECT_EQ(emVec_capacity(w), 7) << size;
    }
    EXPECT_EQ(emVec_removeFirst(w).u.num, 4);  // size 2 < 7 / 2
    EXPECT_EQ(emVec_capacity(w), 4);
    // The values 0 to 4 were taken from the front, so 5 must have moved to index 0 of the smaller
    // store.
    EXPECT_EQ(emVec_get(w, 0).u.num, 5);
}

TEST_F(EmberTest, VectorSetSize) {
    emRef v = emNewVector(c);
    emVec_append(v, emNum(7));
    emVec_setsize(c, v, 3);
    EXPECT_EQ(emVec_size(v), 3);
    EXPECT_EQ(emVec_get(v, 0).u.num, 7);
    EXPECT_TRUE(emIsNil(emVec_get(v, 2)));
    emVec_setsize(c, v, 0);
    EXPECT_EQ(emVec_size(v), 0);
    // No emCall surrounds this call, so the script error arrives as a C++ exception, with its text
    // in the context.
    EXPECT_THROW(emVec_setsize(c, v, -1), emScriptError);
    EXPECT_STREQ(c->error, "size cannot be negative");
}

TEST_F(EmberTest, HashCodesAreTheDocumentedValues) {
    EXPECT_EQ(emHashCode(str("abc")), 0xab004a55u);
    EXPECT_EQ(emHashCode(emNum(0)), 0x0372874du);
    // 0 and -0.0 are the same key, so they must share a hash code or look-ups would miss.
    EXPECT_EQ(emHashCode(emNum(-0.0)), 0x0372874du);
    emRef s = str("abc");
    // Called for its side effect: it stores the code in the string object, which the next line
    // reads.
    emHashCode(s);
    EXPECT_EQ(emStrObj(s)->hashcode, 0xab004a55u);  // cached
}

TEST_F(EmberTest, HashGrowsByPowersOfTwo) {
    emRef h = emNewHash(c);
    // -1 means no store yet, so the shift below is valid only after the first key is set.
    EXPECT_EQ(emHash_lgsz(h), -1);
    const int capacity[] = {1, 2, 4, 4, 8, 8, 8, 8, 16};
    for (int i = 0; i < 9; ++i) {
        emHash_set(h, emNum(i), emNum(i));
        EXPECT_EQ(1 << emHash_lgsz(h), capacity[i]) << i;
    }
    EXPECT_EQ(emHash_size(h), 9);
    for (int i = 0; i < 9; ++i) {
        emRef out;
        ASSERT_TRUE(emHash_tryGet(h, emNum(i), &out));
        EXPECT_EQ(out.u.num, i);
    }
}

TEST_F(EmberTest, HashKeyIdentityRules) {
    emRef h = emNewHash(c);
    emHash_set(h, emNum(0), str("zero"));
    emHash_set(h, emNum(-0.0), str("minus zero"));
    EXPECT_EQ(emHash_size(h), 1);
    emHash_set(h, emNum(NAN), emNum(1));
    // NaN equals nothing, itself included, so each set adds another entry: 1 + 2 = 3.
    emHash_set(h, emNum(NAN), emNum(2));
    EXPECT_EQ(emHash_size(h), 3);
    // A string and a number never match as keys, even when the string's only byte has the value 1.
    emHash_set(h, str("\x01"), emNum(10));
    emHash_set(h, emNum(1), emNum(11));
    EXPECT_EQ(emHash_size(h), 5);
    // Two separate string objects with equal text: tryGet compares the text, while emHash_sym
    // accepts only the very object used as key.
    emRef k1 = str("key"), k2 = str("key"), out;
    emHash_set(h, k1, emNum(1));
    EXPECT_TRUE(emHash_tryGet(h, k2, &out));
    EXPECT_EQ(emHash_get(h, "key").u.num, 1);
    EXPECT_FALSE(emHash_sym(h, k2, &out));  // identity only
    EXPECT_TRUE(emHash_sym(h, k1, &out));
    // cset and trySet replace the value of an existing key and return 1; for a missing key they
    // return 0 and add nothing.
    EXPECT_EQ(emHash_cset(h, "key", emNum(2)), 1);
    EXPECT_EQ(emHash_cset(h, "absent", emNum(2)), 0);
    EXPECT_EQ(emHash_trySet(h, str("absent"), emNum(2)), 0);
    EXPECT_TRUE(emIsNil(emHash_get(h, "absent")));
}

TEST_F(EmberTest, HashDeletionRebuildsBelowAQuarter) {
    emRef h = emNewHash(c);
    for (int i = 0; i < 16; ++i) emHash_set(h, emNum(i), emNum(i));
    ASSERT_EQ(emHash_lgsz(h), 4);
    for (int i = 0; i < 8; ++i) emHash_delete(h, emNum(i));
    EXPECT_EQ(emHash_lgsz(h), 4);  // 8 live of 16 entries
    emHash_delete(h, emNum(8));    // 7 < 8: rebuilt for 7 keys
    EXPECT_EQ(emHash_lgsz(h), 3);
    EXPECT_EQ(emHash_size(h), 7);
    emRef keys = emNewVector(c);
    emHash_keys(h, keys);
    EXPECT_EQ(emVec_size(keys), 7);
    emRef out;
    EXPECT_FALSE(emHash_tryGet(h, emNum(8), &out));
    EXPECT_TRUE(emHash_tryGet(h, emNum(15), &out));
}

TEST_F(EmberTest, HashKeysKeepTheOrderTheyWereAddedInThroughGrowthAndDeletion) {
    // Keys whose hash codes scatter them over the cells, grown through several rebuilds.
    emRef h = emNewHash(c);
    std::vector<std::string> expected;
    for (int i = 40; i > 0; --i) {
        // 101 is prime and does not divide 7919, so the 40 names are all different: k24, k84, k43,
        // k2 and so on.
        const std::string k = "k" + std::to_string(i * 7919 % 101);
        emHash_set(h, str(k), emNum(i));
        expected.push_back(k);
    }
    emHash_set(h, str(expected[3]), emNum(0));  // a new value keeps its key's place
    for (int i = 0; i < 30; i += 2) emHash_delete(h, str(expected[size_t(i)]));  // the store is rebuilt on the way
    std::vector<std::string> live;
    for (size_t i = 0; i < expected.size(); ++i)
        if (i >= 30 || i % 2) live.push_back(expected[i]);
    emHash_set(h, str("last"), emNum(1));
    live.push_back("last");
    // A NaN key is found by no look-up, yet is a key: it stays through rebuilds, in its place.
    emHash_set(h, emNum(NAN), emNum(2));
    for (int i = 0; i < 40; ++i) emHash_set(h, str("grow" + std::to_string(i)), emNum(i));
    // The 41 are the NaN key and the 40 grow keys; with 25 survivors and last, that makes 67.
    ASSERT_EQ(emHash_size(h), int(live.size()) + 41);
    emRef keys = emNewVector(c);
    emHash_keys(h, keys);
    std::vector<std::string> got;
    // Stops before the NaN key, which is a number and not a string.
    for (int i = 0; i < int(live.size()); ++i) got.push_back(text(emVec_get(keys, i)));
    EXPECT_EQ(got, live);
    ASSERT_EQ(emVec_size(keys), int(live.size()) + 41);
    const emRef nan = emVec_get(keys, int(live.size()));
    EXPECT_TRUE(emIsNum(nan) && std::isnan(nan.u.num));
    EXPECT_EQ(text(emVec_get(keys, int(live.size()) + 41 - 1)), "grow39");
}

TEST_F(EmberTest, StringOperations) {
    emRef d = emNewString(c);
    // Start 3 plus length 3 runs past the five characters, so the result is nil and d stays empty.
    EXPECT_TRUE(emIsNil(emStr_substr(d, str("hello"), 3, 3)));
    EXPECT_EQ(emStr_len(d), 0);
    EXPECT_EQ(text(emStr_substr(d, str("hello"), 1, 3)), "ell");
    EXPECT_EQ(text(emStr_concat(emNewString(c), str("ab"), str(std::string(20, 'c')))), "ab" + std::string(20, 'c'));
    emRef s = str("self");
    // The destination is also both sources, so their characters must be read before the old
    // contents are given up.
    EXPECT_EQ(text(emStr_concat(s, s, s)), "selfself");
    EXPECT_EQ(text(emStr_fromNum(emNewString(c), 0.1)), "0.1");
    EXPECT_EQ(emStrEqual(str("x"), str("x")), 1);
    EXPECT_EQ(emStrEqual(str("x"), emNum(0)), 0);
    EXPECT_EQ(emStr_numeric(str("0x1F")), 1);
    EXPECT_TRUE(emIsNil(emStr_fromData(emNum(1), "a", 1)));
}
