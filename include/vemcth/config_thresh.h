// Configuration nodes: the local threshold settings of one situation as a tree.
// A situation's root and every key or default element is a ConfigThreshKey,
// which owns its children; each threshold element is a ConfigThreshPredicate
// leaf. ConfigurePredicate applies a tree to a predicate for one row.
// Ownership: a node owns its text (malloc) and a leaf its native value (malloc).
// A key owns its children, held in its LinkedList; the walk reads them from a
// contiguous run kept beside it, and children() offers that run read-only.
// Layout: the classes are exported so that programs built against these
// headers can name them; an agent only ever holds a ZOV_Predicate. Their
// fields are private and their size is part of the library's ABI: the walk's
// run lives in the key (its first child in place) because the per-row walk
// reads it, and a change to it is a change of SONAME.
// Thread safety: none; the caller serialises every operation on one tree.
#ifndef VEMCTH_CONFIG_THRESH_H_
#define VEMCTH_CONFIG_THRESH_H_

#include <stdint.h>

#include "dwo.h"
#include "vem32.h"
#include "vemcth/export.h"

namespace vemcth {
struct Walk;  // the module's walk over a tree (internal)
}

// Characters of a column name that count; longer names are cut.
#define VEM_COLUMN_NAME_LENGTH 11

// Result codes of ConfigurePredicate and ProcessThresholds: 0 lets the parent
// go on with the next sibling, anything else ends the parent's walk.
enum : int32_t {
  VEM_WALK_NEXT = 0,           // a key did not apply (or a leaf was written)
  VEM_WALK_APPLIED = 1,        // a key applied
  VEM_WALK_APPLIED_ENDED = 2,  // a key applied and its walk ended on a leaf status of 2
};

// Base of every node: the link to the enclosing node and the node's text.
class VEMCTH_EXPORT AbstractConfigThresh {
 public:
  virtual ~AbstractConfigThresh();
  // Applies this node to `predicate` for `row`; see the result codes above.
  virtual int32_t ConfigurePredicate(muzov* agent, void* row, ZOV_Predicate* predicate) = 0;
  // Replaces the node's text with a copy of `text` (none when null). 0, or
  // VEM_STATUS_NO_STORAGE with the node left without text.
  virtual int32_t SetCharData(const char* text);

  // The enclosing node, or null for a situation's root. Not owned.
  AbstractConfigThresh* parent() const { return parent_; }
  // The node's text: a root's situation name, a key's value, a leaf's
  // threshold. Null when the node received none or its copy failed.
  const char* text() const { return text_; }

  AbstractConfigThresh(const AbstractConfigThresh&) = delete;
  AbstractConfigThresh& operator=(const AbstractConfigThresh&) = delete;

 protected:
  explicit AbstractConfigThresh(AbstractConfigThresh* parent) : parent_(parent), text_(nullptr) {}

 private:
  AbstractConfigThresh* parent_;
  char* text_;
};

// An inner node: a situation's root, or a key or default element.
class VEMCTH_EXPORT ConfigThreshKey : public AbstractConfigThresh {
 public:
  // `column` (cut to 11 characters, upper-cased) and `value` may be null.
  ConfigThreshKey(AbstractConfigThresh* parent, const char* column, const char* value);
  ~ConfigThreshKey() override;
  // A key with a column applies when the agent says the row's column holds the
  // key's text; one without a column applies to every row.
  int32_t ConfigurePredicate(muzov* agent, void* row, ZOV_Predicate* predicate) override;
  // Appends `child`, which the key then owns. 0, 1 when the child list cannot
  // be created, VEM_STATUS_NO_STORAGE when the walk's copy cannot grow, or
  // the list's own status; on failure the child is not linked.
  virtual int32_t AppendNewConfig(AbstractConfigThresh* child);
  // Walks the children in order until one returns non-zero; 1 or 2.
  int32_t ProcessThresholds(muzov* agent, void* row, ZOV_Predicate* predicate);

  const char* column() const { return column_; }
  // A key without a column applies to every row: the agent is not asked.
  bool AppliesToEveryRow() const { return column_[0] == '\0'; }

 private:
  friend struct vemcth::Walk;
  // A child as the walk reads it: the node, and whether it is exactly one of
  // the module's two classes (applied in line) or of another class (called).
  struct WalkChild {
    enum Kind : int32_t { kLeaf, kKey, kOther, kEnd };
    AbstractConfigThresh* node;
    Kind kind;
  };

 public:
  // The children in append order, read-only: what the walk reads. A null
  // child (the walk ends its siblings' walk there) is offered as null.
  class Children {
   public:
    class Iterator {
     public:
      explicit Iterator(const WalkChild* at) : at_(at) {}
      const AbstractConfigThresh* operator*() const { return at_->node; }
      Iterator& operator++() {
        ++at_;
        return *this;
      }
      bool operator!=(const Iterator& other) const { return at_ != other.at_; }

     private:
      const WalkChild* at_;
    };
    Children(const WalkChild* first, int32_t count) : first_(first), count_(count) {}
    Iterator begin() const { return Iterator(first_); }
    Iterator end() const { return Iterator(first_ + count_); }
    size_t size() const { return static_cast<size_t>(count_); }
    bool empty() const { return count_ == 0; }

   private:
    const WalkChild* first_;
    int32_t count_;
  };
  // Children are added only through AppendNewConfig; the list that owns them
  // is the key's own.
  Children children() const { return Children(walkChildren_, walkCount_); }

 private:
  char column_[VEM_COLUMN_NAME_LENGTH + 1];
  int32_t walkCount_;  // in what would be padding after the column name
  LinkedList* children_;
  // The children again, contiguous and ended by a kEnd entry: what the walk
  // reads. The first child lives in the key itself, more on the heap.
  WalkChild* walkChildren_;
  WalkChild walkInline_[2];
};

// A leaf: one threshold element, converted once into the predicate's native form.
class VEMCTH_EXPORT ConfigThreshPredicate : public AbstractConfigThresh {
 public:
  ConfigThreshPredicate(AbstractConfigThresh* parent, const char* column, const char* value);
  ~ConfigThreshPredicate() override;
  // Converts the text on first use, then writes the native value into the
  // predicate. 0, or the non-zero status of the conversion or of the write.
  // A leaf without text (its copy failed) is not applied: it returns
  // VEM_STATUS_NO_STORAGE, as a failed conversion does.
  int32_t ConfigurePredicate(muzov* agent, void* row, ZOV_Predicate* predicate) override;

  const char* column() const { return column_; }
  const void* nativeValue() const { return nativeValue_; }
  int16_t nativeLength() const { return nativeLength_; }
  // Whether a conversion has succeeded: from then on the stored value, which
  // the predicate may have left null for an empty threshold, is written as it is.
  bool converted() const { return converted_; }

 private:
  friend struct vemcth::Walk;
  char column_[VEM_COLUMN_NAME_LENGTH + 1];
  void* nativeValue_;
  int16_t nativeLength_;
  bool converted_;  // in what would be padding after the native length
};

#endif  // VEMCTH_CONFIG_THRESH_H_
