// Lists and ordered arrays of the stand-in basic-services library.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

#include "dwo.h"

namespace {

class LockGuard {
 public:
  explicit LockGuard(MUZOV_Lock* lock) : lock_(lock) {
    if (lock_ != nullptr) lock_->Acquire();
  }
  ~LockGuard() {
    if (lock_ != nullptr) lock_->Release();
  }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  MUZOV_Lock* lock_;
};

}  // namespace

struct MUZOV_Lock::Implementation {
  std::mutex mutex;
};

// A lock whose storage was not obtained locks nothing: the host's lock cannot report it.
MUZOV_Lock::MUZOV_Lock() : implementation_(new (std::nothrow) Implementation) {}
MUZOV_Lock::~MUZOV_Lock() { delete implementation_; }
void MUZOV_Lock::Acquire() {
  if (implementation_ != nullptr) implementation_->mutex.lock();
}
void MUZOV_Lock::Release() {
  if (implementation_ != nullptr) implementation_->mutex.unlock();
}

LinkedList::LinkedList(MUZOV_Lock* lock, void (*release)(void*))
    : lock_(lock), release_(release), head_(nullptr), tail_(nullptr) {}

LinkedList::~LinkedList() {
  while (head_ != nullptr) {
    Node* node = head_;
    head_ = node->next;
    if (release_ != nullptr) release_(node->entry);
    delete node;
  }
}

int LinkedList::AppendEntry(void* entry) {
  Node* node = new (std::nothrow) Node{nullptr, entry};
  if (node == nullptr) return DWO_STATUS_NO_STORAGE;
  LockGuard guard(lock_);
  if (tail_ == nullptr) {
    head_ = node;
  } else {
    tail_->next = node;
  }
  tail_ = node;
  return 0;
}

void* LinkedList::RemoveFirst() {
  LockGuard guard(lock_);
  Node* node = head_;
  if (node == nullptr) return nullptr;
  head_ = node->next;
  if (head_ == nullptr) tail_ = nullptr;
  void* entry = node->entry;
  delete node;
  return entry;
}

struct OrderedArray::Implementation {
  struct Entry {
    void* key;
    void* data;
  };
  // Sorts the entries added since the last lookup and merges them behind the
  // sorted ones. Both steps are stable, so among equal keys the entry added
  // first stays first. Lookups may run on several threads: the first to find
  // unsorted entries sorts them under the mutex and publishes the count.
  void SortPending() {
    std::lock_guard<std::mutex> guard(sortMutex);
    size_t done = sorted.load(std::memory_order_acquire);
    if (done == count) return;
    auto less = [this](const Entry& a, const Entry& b) { return compare(a.key, b.key) < 0; };
    std::stable_sort(entries + done, entries + count, less);
    std::inplace_merge(entries, entries + done, entries + count, less);
    sorted.store(count, std::memory_order_release);
  }

  int (*compare)(const void*, const void*);
  Entry* entries = nullptr;
  size_t count = 0;
  size_t capacity = 0;
  std::atomic<size_t> sorted{0};  // entries [0, sorted) are in order
  std::mutex sortMutex;
};

// An array whose bookkeeping was not obtained holds nothing: every add
// reports DWO_STATUS_NO_STORAGE and every lookup finds nothing.
OrderedArray::OrderedArray(int (*compare)(const void*, const void*), int size)
    : implementation_(new (std::nothrow) Implementation) {
  Implementation* a = implementation_;
  if (a == nullptr) return;
  a->compare = compare;
  if (size > 0) {
    a->entries = static_cast<Implementation::Entry*>(malloc(sizeof(Implementation::Entry) * static_cast<size_t>(size)));
    if (a->entries != nullptr) a->capacity = static_cast<size_t>(size);
  }
}

OrderedArray::~OrderedArray() {
  if (implementation_ != nullptr) free(implementation_->entries);
  delete implementation_;
}

int OrderedArray::AddEntry(void* key, void* data) {
  Implementation* a = implementation_;
  if (a == nullptr) return DWO_STATUS_NO_STORAGE;
  if (a->count == a->capacity) {
    size_t capacity = a->capacity < 16 ? 16 : a->capacity * 2;
    void* grown = realloc(a->entries, sizeof(Implementation::Entry) * capacity);
    if (grown == nullptr) return DWO_STATUS_NO_STORAGE;
    a->entries = static_cast<Implementation::Entry*>(grown);
    a->capacity = capacity;
  }
  a->entries[a->count++] = Implementation::Entry{key, data};
  return 0;
}

void* OrderedArray::FindEntry(void* key) {
  Implementation* a = implementation_;
  if (a == nullptr) return nullptr;
  if (a->sorted.load(std::memory_order_acquire) != a->count) a->SortPending();
  size_t low = 0;
  size_t high = a->count;
  while (low < high) {  // first entry whose key is not less than `key`
    size_t mid = low + (high - low) / 2;
    if (a->compare(a->entries[mid].key, key) < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low < a->count && a->compare(a->entries[low].key, key) == 0) return a->entries[low].data;
  return nullptr;
}
