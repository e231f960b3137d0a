/* Writing the library's current ad picture to a PNG file. */
#ifndef SAMPLE_AD_PICTURE_H
#define SAMPLE_AD_PICTURE_H

#include <stddef.h>

/* "ad.png" in the folder of program (argv[0]); 0 when it does not fit. */
int ad_picture_path(const char* program, char* path, size_t size);
/* Fetches the picture with get (matchmaker_ad_rgb_get), writes it as an
 * uncompressed PNG and gives it back with release (matchmaker_ad_release).
 * Both libraries' hosts use it, so it takes the library's functions.
 * 1 written, 0 no picture yet or the file could not be written. */
int save_ad_picture(const char* path, int (*get)(void** rgb, int* width, int* height), int (*release)(void),
                    int* width, int* height);

#endif
