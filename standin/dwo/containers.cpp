// Lists and ordered arrays of the stand-in basic-services library.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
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

OrderedArray::OrderedArray(int (*compare)(const void*, const void*), int size)
    : compare_(compare), entries_(nullptr), count_(0), capacity_(0), sorted_(0) {
  if (size > 0) {
    entries_ = static_cast<Entry*>(malloc(sizeof(Entry) * static_cast<size_t>(size)));
    if (entries_ != nullptr) capacity_ = static_cast<size_t>(size);
  }
}

OrderedArray::~OrderedArray() { free(entries_); }

int OrderedArray::AddEntry(void* key, void* data) {
  if (count_ == capacity_) {
    size_t capacity = capacity_ < 16 ? 16 : capacity_ * 2;
    void* grown = realloc(entries_, sizeof(Entry) * capacity);
    if (grown == nullptr) return DWO_STATUS_NO_STORAGE;
    entries_ = static_cast<Entry*>(grown);
    capacity_ = capacity;
  }
  entries_[count_++] = Entry{key, data};
  return 0;
}

// Sorts the entries added since the last lookup and merges them behind the
// sorted ones. Both steps are stable, so among equal keys the entry added first
// stays first.
void OrderedArray::SortPending() {
  std::lock_guard<std::mutex> guard(sortMutex_);
  size_t sorted = sorted_.load(std::memory_order_acquire);
  if (sorted == count_) return;
  auto less = [this](const Entry& a, const Entry& b) { return compare_(a.key, b.key) < 0; };
  std::stable_sort(entries_ + sorted, entries_ + count_, less);
  std::inplace_merge(entries_, entries_ + sorted, entries_ + count_, less);
  sorted_.store(count_, std::memory_order_release);
}

void* OrderedArray::FindEntry(void* key) {
  if (sorted_.load(std::memory_order_acquire) != count_) SortPending();
  size_t low = 0;
  size_t high = count_;
  while (low < high) {  // first entry whose key is not less than `key`
    size_t mid = low + (high - low) / 2;
    if (compare_(entries_[mid].key, key) < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low < count_ && compare_(entries_[low].key, key) == 0) return entries_[low].data;
  return nullptr;
}

void* OrderedArray::DataAt(size_t index) {
  if (sorted_.load(std::memory_order_acquire) != count_) SortPending();
  return index < count_ ? entries_[index].data : nullptr;
}
