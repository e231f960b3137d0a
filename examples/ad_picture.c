/* A PNG writer small enough for a sample: stored (uncompressed) deflate
 * blocks, so only the two checksums need computing. */
#define _POSIX_C_SOURCE 200809L
#include "ad_picture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Filled by make_crc_table, which write_png calls before any chunk is written. */
static unsigned long crc_table[256];

static void make_crc_table(void) {
  unsigned long c;
  int n, k;
  for (n = 0; n < 256; n++) {
    c = (unsigned long)n;
    /* Each byte value is shifted right eight times, and the constant is folded in whenever the low
       bit is set. */
    for (k = 0; k < 8; k++) c = (c & 1) ? 0xedb88320UL ^ (c >> 1) : c >> 1;
    crc_table[n] = c;
  }
}

static unsigned long crc_update(unsigned long crc, const unsigned char* data, size_t length) {
  size_t i;
  /* Processes one byte per step through the table; the caller supplies the starting value and the
     final inversion, as write_chunk does. */
  for (i = 0; i < length; i++) crc = crc_table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
  return crc;
}

/* Writes most significant byte first, the order PNG uses for lengths and sizes. */
static void put32(unsigned char* out, unsigned long value) {
  out[0] = (unsigned char)(value >> 24);
  out[1] = (unsigned char)(value >> 16);
  out[2] = (unsigned char)(value >> 8);
  out[3] = (unsigned char)value;
}

/* The picture file, opened for writing only when it is a regular file (or
 * new): a link at its name is never written through, and a pipe never
 * waited on. */
static FILE* open_picture(const char* path) {
  struct stat st;
  FILE* file;
  /* The mode 0666 applies only when the file is created; O_NONBLOCK keeps the open from waiting on
     a FIFO. */
  int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return NULL;
  /* The file is truncated only after it is known to be regular. On any failure the descriptor is
     closed here, because no FILE owns it yet. */
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) != 0 || !(file = fdopen(fd, "wb"))) {
    close(fd);
    return NULL;
  }
  return file;
}

static int write_chunk(FILE* file, const char* type, const unsigned char* data, size_t length) {
  unsigned char head[8], tail[4];
  unsigned long crc;
  put32(head, (unsigned long)length);
  memcpy(head + 4, type, 4);
  /* The CRC covers the type and the data, not the length field. */
  crc = crc_update(0xffffffffUL, head + 4, 4);
  crc = crc_update(crc, data, length) ^ 0xffffffffUL;
  put32(tail, crc);
  /* A zero length skips the data write, so IEND can pass NULL data. */
  return fwrite(head, 1, 8, file) == 8 && (length == 0 || fwrite(data, 1, length, file) == length) &&
         fwrite(tail, 1, 4, file) == 4;
}

/* The zlib stream of raw: a header, stored blocks of up to 65535 bytes and
 * the Adler-32 of raw. */
static unsigned char* zlib_stored(const unsigned char* raw, size_t length, size_t* out_length) {
  /* Each stored block adds 5 header bytes, and the buffer also holds 2 stream-header bytes and the
     4-byte checksum. With 70000 bytes there are 2 blocks, of 65535 and 4465. */
  size_t blocks = length / 65535 + 1;
  unsigned char* out = malloc(2 + blocks * 5 + length + 4);
  unsigned long a = 1, b = 0;
  size_t at = 0, i;
  unsigned char* p = out;
  if (!out) return NULL;
  *p++ = 0x78;
  *p++ = 0x01;
  /* The do-while makes even empty input produce one final, empty block. */
  do {
    size_t n = length - at > 65535 ? 65535 : length - at;
    *p++ = (unsigned char)(at + n == length ? 1 : 0);
    *p++ = (unsigned char)(n & 0xff);
    *p++ = (unsigned char)(n >> 8);
    *p++ = (unsigned char)(~n & 0xff);
    *p++ = (unsigned char)((~n >> 8) & 0xff);
    memcpy(p, raw + at, n);
    p += n;
    at += n;
  } while (at < length);
  /* Adler-32 starts with a at 1 and b at 0, reduces both modulo 65521 and places b in the high
     half. */
  for (i = 0; i < length; i++) {
    a = (a + raw[i]) % 65521;
    b = (b + a) % 65521;
  }
  put32(p, (b << 16) | a);
  p += 4;
  *out_length = (size_t)(p - out);
  return out;
}

static int write_png(const char* path, const unsigned char* rgb, int width, int height) {
  static const unsigned char signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  unsigned char header[13];
  /* Each row gains one filter byte: width 2 and height 3 give rows of 6 and a raw length of 21. */
  size_t row = (size_t)width * 3, raw_length = (row + 1) * (size_t)height, z_length = 0;
  unsigned char* raw = malloc(raw_length);
  unsigned char* z;
  FILE* file;
  int y, ok;
  if (!raw) return 0;
  for (y = 0; y < height; y++) {
    raw[(row + 1) * (size_t)y] = 0; /* no filter */
    memcpy(raw + (row + 1) * (size_t)y + 1, rgb + row * (size_t)y, row);
  }
  z = zlib_stored(raw, raw_length, &z_length);
  free(raw);
  if (!z) return 0;
  put32(header, (unsigned long)width);
  put32(header + 4, (unsigned long)height);
  header[8] = 8;  /* bits per sample */
  header[9] = 2;  /* RGB */
  header[10] = header[11] = header[12] = 0;
  make_crc_table();
  file = open_picture(path);
  ok = file && fwrite(signature, 1, 8, file) == 8 && write_chunk(file, "IHDR", header, 13) &&
       write_chunk(file, "IDAT", z, z_length) && write_chunk(file, "IEND", NULL, 0);
  /* A failing fclose counts as a failed write, since buffered bytes are flushed there. */
  if (file && fclose(file) != 0) ok = 0;
  free(z);
  return ok;
}

/* For example, "/usr/bin/host" gives a folder length of 9 and "/usr/bin/ad.png"; a name without a
   slash gives just "ad.png". */
int ad_picture_path(const char* program, char* path, size_t size) {
  const char* slash = strrchr(program, '/');
  size_t folder = slash ? (size_t)(slash - program) + 1 : 0;
  /* sizeof "ad.png" is 7, which includes the terminating NUL that is copied too. */
  if (folder + sizeof "ad.png" > size) return 0;
  memcpy(path, program, folder);
  memcpy(path + folder, "ad.png", sizeof "ad.png");
  return 1;
}

int save_ad_picture(const char* path, int (*get)(void** rgb, int* width, int* height), int (*release)(void),
                    int* width, int* height) {
  void* rgb = NULL;
  int ok;
  /* When get fails, release is not called. */
  if (!get(&rgb, width, height)) return 0;
  ok = write_png(path, (const unsigned char*)rgb, *width, *height);
  /* The picture is given back whether or not the file was written. */
  release();
  return ok;
}
