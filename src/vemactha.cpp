// AbstractConfigThresh: the text every node owns.
#include <stdlib.h>
#include <string.h>

#include "vemcth/config_thresh.h"
#include "vemcth/vemcth.h"

AbstractConfigThresh::~AbstractConfigThresh() { free(text_); }

// `text` must not point into the node's current text, which is freed first. If malloc fails, the
// node is left with null, not its old text.
int32_t AbstractConfigThresh::SetCharData(const char* text) {
  free(text_);
  text_ = nullptr;
  if (text == nullptr) return 0;
  size_t size = strlen(text) + 1;
  char* copy = static_cast<char*>(malloc(size));
  if (copy == nullptr) return VEM_STATUS_NO_STORAGE;
  memcpy(copy, text, size);
  text_ = copy;
  return 0;
}
