// The one export macro of libvemcth.so. Everything else in the module has
// hidden visibility, so the agent sees only what is marked with it.
#ifndef VEMCTH_EXPORT_H_
#define VEMCTH_EXPORT_H_

#define VEMCTH_EXPORT __attribute__((visibility("default")))

#endif  // VEMCTH_EXPORT_H_
