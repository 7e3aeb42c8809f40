// Export macro of the host agent framework library libvem32.so.
#ifndef HOST_VEM32_EXPORT_H_
#define HOST_VEM32_EXPORT_H_

#define VEM32_API __attribute__((visibility("default")))

#endif  // HOST_VEM32_EXPORT_H_
