// Internal declarations of the reader unit: its limits.
#ifndef VEMCTH_SRC_VEMACTHX_H_
#define VEMCTH_SRC_VEMACTHX_H_

// Deepest tree the reader builds, the situation's root counted as level 1.
#define VEM_MAX_TREE_DEPTH 64

#endif  // VEMCTH_SRC_VEMACTHX_H_
