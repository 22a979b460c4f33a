/*
 * Implements the two open-addressing tables of the import: a name-to-id table and an index from
 * value hashes to row positions, plus case-insensitive lookups over the name table. Both keep a
 * power-of-two slot array that is at most half full. Both probe linearly from hash & mask, and
 * grow rehashes into a larger array before an insert would pass that load. Names keep their
 * characters once in a shared array and are compared by hash, length and characters. The row index
 * compares hashes only and leaves the check of a row's values to the caller's match function.
 */
#include "importindex.h"

#include <QChar>
#include <QHash>

#include <algorithm>
#include <cstring>

namespace {

// Returns the smallest power of two, from 16 up, that is at least twice the entry count. E.g. 20
// entries: 16 and 32 are below 40, so 64. A power of two lets the probes wrap with a mask.
qsizetype capacityFor(qsizetype entries)
{
    // At most half full.
    qsizetype c = 16;
    while (c < entries * 2)
        c *= 2;
    return c;
}

// Folds the platform hash to 32 bits by XOR-ing its upper half into the lower, since a Slot keeps
// only a quint32.
quint32 nameHash(QStringView name)
{
    const size_t h = qHash(name, size_t(0));
    return static_cast<quint32>(h ^ (h >> 32));
}

}  // namespace

// ------------------------------------------------------------ name table

qsizetype ImportNameTable::findSlot(QStringView name, quint32 hash) const
{
    // slots_ has a power-of-two size, so the mask turns any hash into an index. The loop always
    // ends because the table is at most half full, so a free slot is always reached.
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot &s = slots_[i];
        // A free slot ends the probe: the name is absent, and this is the slot insert fills.
        if (s.length < 0)
            return static_cast<qsizetype>(i);
        // The stored hash and length are compared first, so most mismatches never read chars_. An
        // empty name matches on those two alone, without calling memcmp.
        if (s.hash == hash && s.length == name.size() &&
            (name.isEmpty() ||
             std::memcmp(chars_.data() + s.at, name.utf16(), static_cast<size_t>(name.size()) * sizeof(char16_t)) == 0))
            return static_cast<qsizetype>(i);
    }
}

bool ImportNameTable::find(QStringView name, int *id) const
{
    // A table that was never inserted into has no slots, and findSlot's mask needs at least one.
    if (slots_.empty())
        return false;
    const Slot &s = slots_[static_cast<size_t>(findSlot(name, nameHash(name)))];
    if (s.length < 0)
        return false;
    *id = s.id;
    return true;
}

void ImportNameTable::prefetch(QStringView name) const
{
    // Only the first probed slot is fetched; a longer probe or the name's characters still wait
    // for memory.
    if (!slots_.empty())
        __builtin_prefetch(&slots_[nameHash(name) & (slots_.size() - 1)]);
}

void ImportNameTable::insert(QStringView name, int id)
{
    // Grows before searching, so the slot found stays valid and the load stays at most half. E.g.
    // 8 names in 16 slots: the ninth gives 18 > 16, so the table becomes capacityFor(9) = 32
    // slots.
    if ((count_ + 1) * 2 > static_cast<qsizetype>(slots_.size()))
        grow(capacityFor(count_ + 1));
    const quint32 hash = nameHash(name);
    Slot &s = slots_[static_cast<size_t>(findSlot(name, hash))];
    // An existing name leaves both the slot and chars_ unchanged, so the id of the first insert
    // stays.
    if (s.length >= 0)
        return;  // the first id stays
    s.hash = hash;
    s.length = static_cast<qint32>(name.size());
    s.at = static_cast<qint32>(chars_.size());
    s.id = id;
    // The characters go to the end of chars_; at records their offset, which grow never changes.
    if (!name.isEmpty())
        chars_.insert(chars_.end(), name.utf16(), name.utf16() + name.size());
    ++count_;
}

void ImportNameTable::grow(qsizetype capacity)
{
    // The names are already distinct, so re-placing them needs only the stored hashes. No
    // characters are compared, and chars_ stays as it is with its offsets still valid.
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(static_cast<size_t>(capacity), Slot{});
    const size_t mask = slots_.size() - 1;
    for (const Slot &s : old) {
        if (s.length < 0)
            continue;
        size_t i = s.hash & mask;
        while (slots_[i].length >= 0)
            i = (i + 1) & mask;
        slots_[i] = s;
    }
}

// Letters a–z lose 32. Other Latin-1 characters except ß, and the Cyrillic block U+0400–U+04FF,
// map one code unit to one through QChar::toUpper. On false, out may hold part of the name and is
// not to be used.
bool ImportFoldSimple(QStringView name, QVarLengthArray<char16_t, 32> &out)
{
    out.resize(name.size());
    char16_t *o = out.data();
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u < 0x80)
            *o++ = u >= 'a' && u <= 'z' ? char16_t(u - 32) : u;
        else if ((u < 0x100 && u != 0xDF) || (u >= 0x400 && u < 0x500))
            *o++ = static_cast<char16_t>(QChar::toUpper(char32_t(u)));
        else
            return false;  // "ß" and other letters with a longer capital form, or beyond these alphabets
    }
    return true;
}

bool ImportFindFolded(const ImportNameTable &folded, QStringView name, int *id)
{
    QVarLengthArray<char16_t, 32> buffer;
    if (ImportFoldSimple(name, buffer))
        return folded.find(QStringView(buffer.data(), buffer.size()), id);
    // A name outside the simple mapping takes the slower full QString upper-casing, which can
    // change its length.
    return folded.find(name.toString().toUpper(), id);
}

void ImportPrefetchFolded(const ImportNameTable &folded, QStringView name)
{
    // Nothing is prefetched for a name outside the simple mapping; the later search still works
    // but waits for memory.
    QVarLengthArray<char16_t, 32> buffer;
    if (ImportFoldSimple(name, buffer))
        folded.prefetch(QStringView(buffer.data(), buffer.size()));
}

// ------------------------------------------------------------- row index

void ImportRowIndex::reserve(qsizetype keys)
{
    // Only ever grows; a count that fits the present slots changes nothing. E.g. 100 keys:
    // capacityFor gives 256 slots.
    if (capacityFor(keys) > static_cast<qsizetype>(slots_.size()))
        grow(capacityFor(keys));
}

// Returns the slot whose full hash equals hash, or -1 for an empty table or a free slot. Rows with
// different values but the same hash share one slot, which is why first() asks match about each
// position.
qsizetype ImportRowIndex::findSlot(size_t hash) const
{
    if (slots_.empty())
        return -1;
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot &s = slots_[i];
        // A slot emptied by remove has pos -1, not kFree, so the probe goes on past it.
        if (s.pos == kFree)
            return -1;
        if (s.hash == hash)
            return static_cast<qsizetype>(i);
    }
}

void ImportRowIndex::add(size_t hash, int pos)
{
    // Grows first, as the name table does. used_ counts hash slots, not rows, so a row added under
    // an existing hash also passes this check.
    if ((used_ + 1) * 2 > static_cast<qsizetype>(slots_.size()))
        grow(capacityFor(used_ + 1));
    const size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    // Probes to the slot of this hash or to the first free one.
    while (slots_[i].pos != kFree && slots_[i].hash != hash)
        i = (i + 1) & mask;
    Slot &s = slots_[i];
    if (s.pos == kFree) {
        s.hash = hash;
        s.pos = pos;
        ++used_;
        return;
    }
    // The slot already holds this hash with a single position.
    if (s.more < 0) {
        // A slot emptied by remove takes the new row back without a list.
        if (s.pos < 0) {
            s.pos = pos;
            return;
        }
        // A second row under this hash: the positions move to a list.
        s.more = static_cast<qint32>(more_.size());
        more_.emplace_back();
        more_.back().append(s.pos);
    }
    auto &list = more_[static_cast<size_t>(s.more)];
    // The sorted insert keeps the ascending order that first() relies on; a position added twice
    // is stored twice.
    list.insert(std::lower_bound(list.begin(), list.end(), pos), pos);
}

void ImportRowIndex::remove(size_t hash, int pos)
{
    const qsizetype at = findSlot(hash);
    if (at < 0)
        return;
    // The slot stays (marked empty) so that the searches past it still
    // reach their keys.
    Slot &s = slots_[static_cast<size_t>(at)];
    // A single position is cleared only when it is the one named; any other position leaves the
    // slot as it is.
    if (s.more < 0) {
        if (s.pos == pos)
            s.pos = -1;
        return;
    }
    // Once a hash has a list it keeps it, even when the list shrinks to one position or none.
    auto &list = more_[static_cast<size_t>(s.more)];
    auto it = std::lower_bound(list.begin(), list.end(), pos);
    if (it != list.end() && *it == pos)
        list.erase(it);
}

// Each slot's more index moves with the slot, since more_ is left untouched. Slots emptied by
// remove move too, because their pos is -1, not kFree.
void ImportRowIndex::grow(qsizetype capacity)
{
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(static_cast<size_t>(capacity), Slot{});
    const size_t mask = slots_.size() - 1;
    for (const Slot &s : old) {
        if (s.pos == kFree)
            continue;
        size_t i = s.hash & mask;
        while (slots_[i].pos != kFree)
            i = (i + 1) & mask;
        slots_[i] = s;
    }
}
