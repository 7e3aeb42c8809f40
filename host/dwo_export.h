// Export macro of the host basic-services library libdwo.so.
#ifndef HOST_DWO_EXPORT_H_
#define HOST_DWO_EXPORT_H_

#define DWO_API __attribute__((visibility("default")))

#endif  // HOST_DWO_EXPORT_H_
