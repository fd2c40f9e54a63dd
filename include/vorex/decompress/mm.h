/* Memory for the decompressors' state, windows and buffers. */
#pragma once

#include <cstddef>

void *decompress_malloc(size_t size);
void decompress_free(void *p);
