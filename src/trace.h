// The module's trace convention, shared by every unit. A unit declares its
// trace records once with VEM_TRACE_UNIT; a traced function opens with
// VEM_TRACE_FUNCTION (entry and exit events) or VEM_TRACE_LEVEL (messages
// only), which gives it a static descriptor and takes its level once. While
// the cached level is current, taking it makes no call into the facility.
// Messages go through VEM_TRACE_MESSAGE: the format must be a literal, and
// the arguments are evaluated only when the message is written.
#ifndef VEMCTH_SRC_TRACE_H_
#define VEMCTH_SRC_TRACE_H_

#include <stdint.h>

#include "trc1.h"
#include "vemcth/vemcth.h"

namespace vemcth {

// `initWord` is the word the descriptor's init pointer designates (the unit's
// TRC1__INIT_), named directly so that the test on the per-row path needs no
// load of the pointer. The facility stores the level and then publishes the
// stamp with release order; loading the stamp with acquire order before the
// level means a current stamp is never paired with an older level. On x86 all
// three are plain loads.
inline uint32_t TraceLevel(TRC1_Descriptor* descriptor, const int32_t* initWord) {
  intptr_t stamp = __atomic_load_n(&descriptor->stamp, __ATOMIC_ACQUIRE);
  if (__builtin_expect(stamp == static_cast<intptr_t>(__atomic_load_n(initWord, __ATOMIC_RELAXED)), 1)) {
    return static_cast<uint32_t>(__atomic_load_n(&descriptor->level, __ATOMIC_RELAXED));
  }
  return TRC1_Sync(descriptor);
}

// A level a call has taken, with the call's descriptor: what its messages test.
class TakenLevel {
 public:
  TakenLevel(TRC1_Descriptor* descriptor, uint32_t level) : descriptor_(descriptor), level_(level) {}
  bool On(uint32_t bit) const { return (level_ & bit) == bit; }
  TRC1_Descriptor* descriptor() const { return descriptor_; }

 private:
  TRC1_Descriptor* descriptor_;
  uint32_t level_;
};

// The trace of one call: the level it took at its start, and whether its
// entry event was written, so that exit events are written exactly when the
// entry was.
class FunctionTrace : public TakenLevel {
 public:
  FunctionTrace(TRC1_Descriptor* descriptor, const int32_t* initWord, int line, bool events)
      : TakenLevel(descriptor, TraceLevel(descriptor, initWord)),
        flow_(events && On(TRC1_LEVEL_FLOW)) {
    if (__builtin_expect(flow_, 0)) TRC1_Event(descriptor, line, TRC1_EVENT_ENTRY);
  }
  FunctionTrace(const FunctionTrace&) = delete;
  FunctionTrace& operator=(const FunctionTrace&) = delete;

  // Whether the entry event was written, so the exit event is due.
  bool flow() const { return flow_; }

  void Exit(int line) const {
    if (__builtin_expect(flow_, 0)) TRC1_Event(descriptor(), line, TRC1_EVENT_EXIT);
  }
  int32_t Exit(int line, int32_t status) const {
    if (__builtin_expect(flow_, 0)) TRC1_Event(descriptor(), line, TRC1_EVENT_EXIT_VALUE, static_cast<intptr_t>(status));
    return status;
  }
  template <typename T>
  T* Exit(int line, T* address) const {
    if (__builtin_expect(flow_, 0)) TRC1_Event(descriptor(), line, TRC1_EVENT_EXIT_VALUE, reinterpret_cast<intptr_t>(address));
    return address;
  }

 private:
  bool flow_;
};

}  // namespace vemcth

// Revision text of the module's units.
#define VEM_UNIT_REVISION "1.0"

// The unit trace block and init word of one source unit, at file scope. They
// live in namespace vemcth::UNIT_trace, so that another unit of the module can
// name them (the walk in vemacthk.cpp applies leaves in line under the leaf
// unit's trace); the unit itself uses them unqualified.
#define VEM_TRACE_UNIT(unit)                                                                          \
  namespace vemcth::unit##_trace {                                                                    \
  int32_t TRC1__INIT_ = 1;                                                                            \
  const char TRC1__F_[] = __FILE_NAME__;                                                              \
  const char TRC1__D_[] = __DATE__;                                                                   \
  const char TRC1__T_[] = __TIME__;                                                                   \
  const char TRC1__L_[] = VEM_UNIT_REVISION;                                                          \
  const char TRC1__C_[] = "*";                                                                        \
  const TRC1_UnitBlock TRC1__CUB_ = {0xb9,     0x8000,                 TRC1__F_, sizeof TRC1__F_ - 1, \
                                     TRC1__D_, sizeof TRC1__D_ - 1,    TRC1__T_, sizeof TRC1__T_ - 1, \
                                     TRC1__L_, sizeof TRC1__L_ - 1,    TRC1__C_, sizeof TRC1__C_ - 1, \
                                     0,        0,                      mubld00};                      \
  }                                                                                                   \
  using namespace vemcth::unit##_trace

// The initialiser of a descriptor of the current unit, traced as `name`;
// `line` is the line of the function's trace declaration.
#define VEM_TRACE_DESCRIPTOR_INIT(name, flags, line) \
  {&TRC1__CUB_, name, sizeof(name) - 1, line, &TRC1__INIT_, flags, 0, 0, 0, 0}

#define VEM_TRACE_DESCRIPTOR_(name, flags) \
  static TRC1_Descriptor vem_trace_descriptor_ = VEM_TRACE_DESCRIPTOR_INIT(name, flags, __LINE__)

// Opens a traced function that writes entry and exit events under the flow level.
#define VEM_TRACE_FUNCTION(trace, name, flags) \
  VEM_TRACE_DESCRIPTOR_(name, flags);          \
  const ::vemcth::FunctionTrace trace(&vem_trace_descriptor_, &TRC1__INIT_, __LINE__, true)

// Opens a traced function that writes messages only.
#define VEM_TRACE_LEVEL(trace, name, flags) \
  VEM_TRACE_DESCRIPTOR_(name, flags);       \
  const ::vemcth::FunctionTrace trace(&vem_trace_descriptor_, &TRC1__INIT_, __LINE__, false)

// Writes a message when `bit` is on in the call's level. `format` must be a
// string literal; text from input goes in the arguments.
#define VEM_TRACE_MESSAGE(trace, bit, format, ...)                                  \
  do {                                                                               \
    if ((trace).On(bit)) TRC1_Printf((trace).descriptor(), __LINE__, "" format "", ##__VA_ARGS__); \
  } while (false)

#endif  // VEMCTH_SRC_TRACE_H_
