/*
 * Holds the one definition of the table and its count.
 */
#include "image/image_table.h"

ImageEntry ImageTable[MAX_IMAGE_ENTRIES] = {};
std::int32_t imageCount = 0;
