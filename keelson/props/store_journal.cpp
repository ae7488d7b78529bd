/*
 * Holds one shared list of written nodes, numbered in order from `_base`, and drops entries from
 * its front once each open reader has passed them; since readers keep absolute numbers, dropping
 * entries never shifts a reader's place.
 */
#include "keelson/props/store_journal.hpp"

#include <algorithm>

KSPropertyStoreJournal& KSPropertyStoreJournal::instance()
{
    static KSPropertyStoreJournal journal;
    return journal;
}

KSPropertyStoreJournal::Reader::Reader()
{
    KSPropertyStoreJournal& journal = instance();
    _next = journal._base + journal._entries.size();
    journal._readers.push_back(this);
}

KSPropertyStoreJournal::Reader::~Reader()
{
    KSPropertyStoreJournal& journal = instance();
    std::erase(journal._readers, this);
    journal.compact();
}

void KSPropertyStoreJournal::note(KSPropertyNode* node)
{
    KSPropertyStoreJournal& journal = instance();
    // A node nobody counts (one on the stack) is not held: it could not be released.
    if (journal._readers.empty() || KSReferenced::ksRefCount(node) == 0)
        return;
    journal._entries.emplace_back(node);
}

std::size_t KSPropertyStoreJournal::size() { return instance()._entries.size(); }

void KSPropertyStoreJournal::compact()
{
    // Starting from the end means that with no reader open everything goes. With `_base` 10, five
    // entries and readers at 12 and 14, two entries go.
    uint64_t oldest = _base + _entries.size();
    for (const Reader* reader : _readers)
        oldest = std::min(oldest, reader->_next);
    const std::size_t passed = std::size_t(oldest - _base);
    if (passed == 0)
        return;
    // Moved out first: releasing a node may run code that stores again.
    std::vector<KSPropertyNode_ptr> released(std::make_move_iterator(_entries.begin()),
                                             std::make_move_iterator(_entries.begin() + std::ptrdiff_t(passed)));
    _entries.erase(_entries.begin(), _entries.begin() + std::ptrdiff_t(passed));
    // Moves together with the erase, before `released` lets its nodes go on return.
    _base = oldest;
}
