// Host basic services (libdwo.so): containers, text helpers and environment
// lookup. A container owns its own bookkeeping, never the entries it holds
// (unless given a release function). Containers take a lock only when given a
// MUZOV_Lock; OrderedArray lookups may run on any thread once adding has ended.
#ifndef HOST_DWO_H_
#define HOST_DWO_H_

#include <stddef.h>

#include "dwo_export.h"

// A lock a container takes around each of its operations.
class DWO_API MUZOV_Lock {
 public:
  MUZOV_Lock();
  ~MUZOV_Lock();
  MUZOV_Lock(const MUZOV_Lock&) = delete;
  MUZOV_Lock& operator=(const MUZOV_Lock&) = delete;
  void Acquire();
  void Release();

 private:
  struct Implementation;
  Implementation* implementation_;
};

// Singly linked list of untyped entries in the order they were appended.
class DWO_API LinkedList {
 public:
  // `lock` may be null (no locking); `release` may be null (entries left to the
  // caller), otherwise it is called on every entry still held at destruction.
  LinkedList(MUZOV_Lock* lock, void (*release)(void*));
  ~LinkedList();
  LinkedList(const LinkedList&) = delete;
  LinkedList& operator=(const LinkedList&) = delete;

  // Adds `entry` at the end. 0 on success, DWO_STATUS_NO_STORAGE otherwise.
  int AppendEntry(void* entry);
  // Removes and returns the first entry, or null when the list is empty.
  void* RemoveFirst();

 private:
  friend class LinkedListIter;
  struct Node {
    Node* next;
    void* entry;
  };
  MUZOV_Lock* lock_;
  void (*release_)(void*);
  Node* head_;
  Node* tail_;
};

// Forward iterator over a LinkedList. The list must not change while iterating.
class DWO_API LinkedListIter {
 public:
  explicit LinkedListIter(LinkedList* list) : next_(list != nullptr ? list->head_ : nullptr) {}
  // Returns the next entry in append order, then null.
  void* Next() {
    if (next_ == nullptr) return nullptr;
    void* entry = next_->entry;
    next_ = next_->next;
    return entry;
  }

 private:
  LinkedList::Node* next_;
};

// Keyed entries kept in the order of a comparison function; lookup by binary
// search. `size` is the initial capacity, not a limit: the array grows as
// entries are added. Entries are sorted when first looked up after adding, so
// adding n entries and then looking up costs O(n log n). Equal keys are all
// kept; FindEntry returns the datum of the one added first.
class DWO_API OrderedArray {
 public:
  OrderedArray(int (*compare)(const void*, const void*), int size);
  ~OrderedArray();
  OrderedArray(const OrderedArray&) = delete;
  OrderedArray& operator=(const OrderedArray&) = delete;

  // 0 on success, DWO_STATUS_NO_STORAGE when the array cannot grow.
  int AddEntry(void* key, void* data);
  // The datum of the first-added entry whose key compares equal, or null.
  void* FindEntry(void* key);

 private:
  struct Implementation;
  Implementation* implementation_;
};

#define DWO_STATUS_NO_STORAGE 0x21010002

extern "C" {
// strcmp over two texts, case-sensitive; a null text orders before any text.
DWO_API int MUZOV_strcmp(const void* a, const void* b);
// The value of environment variable `name`, or `fallback` when unset or `name` is null.
DWO_API const char* UTL1_GetEnv(const char* name, const char* fallback);
// 0 when the first `n` characters of `a` and `b` are equal ignoring ASCII case
// (texts shorter than n must end together); non-zero otherwise or for a null text.
DWO_API int UTL1_Match(const char* a, const char* b, size_t n);
}

#endif  // HOST_DWO_H_
