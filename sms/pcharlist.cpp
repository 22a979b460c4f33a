/*
 * Keeps the SMS code's lists of UTF-8 strings, each string copied into its own zero-filled heap
 * block that the list owns and frees. A recursive mutex guards every operation. An upper-cased
 * text-to-position hash answers IndexOf and the duplicate check in Add. Add keeps that hash
 * current; Put, SetCount and Clear mark it stale, and the next lookup rebuilds it.
 */
#include "pcharlist.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

char *LocalAllocChecked(std::size_t size)
{
    // calloc zero-fills, so the block already ends in a terminator. A request for zero bytes
    // becomes one byte, so the caller always gets a block it can free.
    void *p = std::calloc(size ? size : 1, 1);
    if (!p)
        throw std::runtime_error(QStringLiteral("Ошибка отведения памяти %1").arg(errno).toStdString());
    return static_cast<char *>(p);
}

char *PCharNewLocal(const char *text)
{
    const std::size_t n = text ? std::strlen(text) : 0;
    // One extra byte leaves room for the terminator. A null text gives a one-byte block holding
    // the empty string.
    char *block = LocalAllocChecked(n + 1);
    if (n)
        std::memcpy(block, text, n);
    return block;
}

void PCharFreeLocal(char *block)
{
    std::free(block);
}

EListError::EListError(int index)
    : std::out_of_range(QStringLiteral("List index out of bounds (%1)").arg(index).toStdString())
{
}

TPCharList::TPCharList(bool allowDuplicates) : allowDuplicates_(allowDuplicates) {}

TPCharList::TPCharList(const QStringList &lines, bool allowDuplicates) : allowDuplicates_(allowDuplicates)
{
    Assign(lines);
}

TPCharList::~TPCharList()
{
    for (char *p : items_)
        PCharFreeLocal(p);
}

void TPCharList::checkIndex(int index) const
{
    // Both a negative index and one equal to the count raise EListError with the offending index.
    if (index < 0 || index >= static_cast<int>(items_.size()))
        throw EListError(index);
}

void TPCharList::rebuildIndex() const
{
    // The index is rebuilt from scratch. An absent (null) item is keyed as the empty text, so
    // IndexOf("") can find it.
    index_.clear();
    index_.reserve(static_cast<qsizetype>(items_.size()));
    for (int i = 0; i < static_cast<int>(items_.size()); ++i)
        index_.insert(QString::fromUtf8(items_[i] ? items_[i] : "").toUpper(), i);  // the last one wins
    indexValid_ = true;
}

int TPCharList::findLocked(const QString &upper) const
{
    // Callers must hold lock_ and pass text that is already upper-cased, because the keys are
    // stored upper-cased.
    if (!indexValid_)
        rebuildIndex();
    auto it = index_.constFind(upper);
    return it == index_.cend() ? -1 : it.value();
}

int TPCharList::Add(const char *text)
{
    std::lock_guard g(lock_);
    // With duplicates allowed there is no lookup at all. Without them, "ABC" after "abc" returns
    // the first position and allocates nothing.
    if (!allowDuplicates_) {
        const int found = findLocked(QString::fromUtf8(text ? text : "").toUpper());
        if (found >= 0)
            return found;
    }
    char *block = PCharNewLocal(text);
    // If push_back throws, the new block is freed before the exception goes on, so nothing leaks.
    try {
        items_.push_back(block);
    } catch (...) {
        PCharFreeLocal(block);
        throw;
    }
    // Appending keeps the index usable: the new item is the last of its kind.
    if (indexValid_)
        index_.insert(QString::fromUtf8(block).toUpper(), static_cast<int>(items_.size()) - 1);
    return static_cast<int>(items_.size()) - 1;
}

int TPCharList::AddStr(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return Add(utf8.constData());
}

void TPCharList::Assign(const QStringList &lines)
{
    // The lock is held across the whole batch. The nested AddStr→Add calls lock again, which the
    // recursive mutex allows.
    std::lock_guard g(lock_);
    for (const QString &s : lines)
        AddStr(s);
}

void TPCharList::Put(int index, const char *text)
{
    std::lock_guard g(lock_);
    checkIndex(index);
    char *block = PCharNewLocal(text);
    PCharFreeLocal(items_[index]);
    items_[index] = block;
    // The new text may change the item's key, so the index is left to be rebuilt on the next
    // lookup.
    indexValid_ = false;
}

void TPCharList::PutStr(int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    Put(index, utf8.constData());
}

void TPCharList::Clear()
{
    std::lock_guard g(lock_);
    for (char *p : items_)
        PCharFreeLocal(p);
    items_.clear();
    index_.clear();
    indexValid_ = false;
}

void TPCharList::SetCount(int count)
{
    std::lock_guard g(lock_);
    if (count < 0)
        throw EListError(count);
    // Items past the new count are freed before resize drops their pointers. Slots that resize
    // adds are nullptr, which reads as absent.
    for (std::size_t i = static_cast<std::size_t>(count); i < items_.size(); ++i)
        PCharFreeLocal(items_[i]);
    items_.resize(static_cast<std::size_t>(count), nullptr);
    indexValid_ = false;
}

const char *TPCharList::Get(int index) const
{
    std::lock_guard g(lock_);
    checkIndex(index);
    return items_[index];
}

QString TPCharList::GetStr(int index) const
{
    std::lock_guard g(lock_);
    checkIndex(index);
    return items_[index] ? QString::fromUtf8(items_[index]) : QString();
}

bool TPCharList::Has(int index) const
{
    std::lock_guard g(lock_);
    return index >= 0 && index < static_cast<int>(items_.size()) && items_[index] != nullptr;
}

int TPCharList::GetCount() const
{
    std::lock_guard g(lock_);
    return static_cast<int>(items_.size());
}

int TPCharList::IndexOf(const QString &text) const
{
    // The text is upper-cased before the lock is taken, which keeps that work outside the locked
    // section.
    const QString upper = text.toUpper();
    std::lock_guard g(lock_);
    return findLocked(upper);
}

QStringList TPCharList::ToStringList() const
{
    std::lock_guard g(lock_);
    QStringList out;
    out.reserve(static_cast<qsizetype>(items_.size()));
    for (const char *p : items_)
        out << (p ? QString::fromUtf8(p) : QString());
    return out;
}
