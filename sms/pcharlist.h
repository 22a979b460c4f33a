// TPCharList: the list type of the SMS code.  An ordered list of
// zero-terminated strings (UTF-8), each in a zero-filled block of its own,
// with a case-insensitive index built on first lookup.
//
// Every operation takes the list's lock, readers included, so threads may
// read while others append or replace.  Get hands out the block itself: it
// stays valid until that item is replaced or the list cleared, so a reader
// that keeps it while others write holds Lock() around its use (GetStr
// copies under the lock and needs nothing).
#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <QHash>
#include <vector>

// A new zero-filled block; raises "Ошибка отведения памяти <code>".
char *LocalAllocChecked(std::size_t size);
// A new block holding a copy of the string (an empty block for none).
char *PCharNewLocal(const char *text);
// Frees a block (none is allowed).
void PCharFreeLocal(char *block);

// A position outside the list.
class EListError : public std::out_of_range {
public:
    explicit EListError(int index);
};

class TPCharList {
public:
    explicit TPCharList(bool allowDuplicates = true);
    // A list holding a copy of every line.
    explicit TPCharList(const QStringList &lines, bool allowDuplicates = true);
    ~TPCharList();
    TPCharList(const TPCharList &) = delete;
    TPCharList &operator=(const TPCharList &) = delete;

    // Appends a copy; returns its position.  Without duplicates an item equal
    // ignoring case is not added again and its position is returned.
    int Add(const char *text);
    int AddStr(const QString &text);
    // Appends every line, in order.
    void Assign(const QStringList &lines);
    // Replaces the item at the position (raises EListError outside).
    void Put(int index, const char *text);
    void PutStr(int index, const QString &text);
    void Clear();
    // New items are absent (read as empty).
    void SetCount(int count);

    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }

    // The item's block, or nullptr for an absent item; EListError outside.
    const char *Get(int index) const;
    // The item as text (empty for an absent item); EListError outside.
    QString GetStr(int index) const;
    // True when the item exists and is not absent.
    bool Has(int index) const;
    int GetCount() const;
    // Position of the item equal to the text ignoring case (the last of
    // several), -1 when there is none.
    int IndexOf(const QString &text) const;
    // Every item as text.
    QStringList ToStringList() const;

    bool AllowDuplicates() const { return allowDuplicates_; }

private:
    void checkIndex(int index) const;
    void rebuildIndex() const;
    int findLocked(const QString &upper) const;

    mutable std::recursive_mutex lock_;
    std::vector<char *> items_;
    mutable QHash<QString, int> index_;
    mutable bool indexValid_ = false;
    bool allowDuplicates_;
};
