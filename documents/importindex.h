// The in-memory search structures of the client import.
//
// A run looks up sixteen reference names and searches five duplicate keys
// for every row, between two database writes that push the run's own data
// out of the processor's caches.  Both structures are therefore flat arrays
// searched by open addressing: a search touches one slot (and, for a name,
// the name's characters in one shared array) instead of the several scattered
// nodes of a general hash table.
#pragma once

#include <QString>
#include <QStringView>
#include <QVarLengthArray>

#include <cstdint>
#include <vector>

// The names of one reference table with their ids.  The first id given for
// a name is kept.
class ImportNameTable {
public:
    // False when the name is not there.
    bool find(QStringView name, int *id) const;
    void insert(QStringView name, int id);
    qsizetype size() const { return count_; }
    // Starts reading the slot a search for the name looks at first, so that
    // the searches of a row, announced together, wait for memory once.
    void prefetch(QStringView name) const;

private:
    struct Slot {
        quint32 hash = 0;
        qint32 length = -1;  // -1: free
        qint32 at = 0;       // first character in chars_
        qint32 id = 0;
    };
    std::vector<Slot> slots_;
    std::vector<char16_t> chars_;
    qsizetype count_ = 0;

    qsizetype findSlot(QStringView name, quint32 hash) const;
    void grow(qsizetype capacity);
};

// The name in capitals as QString::toUpper gives it, written to out without
// building a string where the letter-by-letter mapping is the whole mapping
// (Latin-1 without "ß", Cyrillic).  False when the name needs
// QString::toUpper.
bool ImportFoldSimple(QStringView name, QVarLengthArray<char16_t, 32> &out);

// A name searched without regard to case, in a table of capitalised names.
bool ImportFindFolded(const ImportNameTable &folded, QStringView name, int *id);
void ImportPrefetchFolded(const ImportNameTable &folded, QStringView name);

// Row positions under the hashes of their searched values.  One hash can
// carry several rows; they are kept in ascending order, so the first row in
// table order whose values match is found first.
class ImportRowIndex {
public:
    void reserve(qsizetype keys);
    void add(size_t hash, int pos);
    void remove(size_t hash, int pos);
    // Starts reading the slot of the hash (see ImportNameTable::prefetch).
    void prefetch(size_t hash) const
    {
        if (!slots_.empty())
            __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
    }

    // The first position under the hash for which match(pos) holds, or -1.
    template <typename Match>
    int first(size_t hash, Match match) const
    {
        const qsizetype s = findSlot(hash);
        if (s < 0)
            return -1;
        const Slot &slot = slots_[static_cast<size_t>(s)];
        if (slot.more < 0)
            return slot.pos >= 0 && match(slot.pos) ? slot.pos : -1;
        for (int p : more_[static_cast<size_t>(slot.more)])
            if (match(p))
                return p;
        return -1;
    }

private:
    struct Slot {
        size_t hash = 0;
        qint32 pos = kFree;  // the only position; -1: none
        qint32 more = -1;    // index in more_ when the hash has several rows
    };
    static constexpr qint32 kFree = -2;
    std::vector<Slot> slots_;
    // Positions of hashes that carry several rows, ascending.
    std::vector<QVarLengthArray<int, 4>> more_;
    qsizetype used_ = 0;

    qsizetype findSlot(size_t hash) const;
    void grow(qsizetype capacity);
};
